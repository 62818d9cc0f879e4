#pragma once
// One port's tile in the station window: the port and what it is, the step, the progress, the
// last outcome in words and colour, the port's counts and the time of its last unit, and the
// reset prompt with a Cancel for this port alone. It says what the engine reports in the
// window's own words: the run's lines, written for a terminal, go to its tooltip only.

#include "station/record.h"

#include <QFrame>
#include <QTimer>

#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QColor;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

class TPortTile : public QFrame {
    Q_OBJECT
public:
    // cancel runs when the user cancels this port's reset prompt.
    TPortTile(const std::string& port, std::function<void()> cancel, QWidget* parent = nullptr);

    const std::string& Port() const { return FPort; }

    void Started();
    void Caption(const std::string& text);
    void Bar(int min, int max, int position);
    // A line of the run, in the console's words.
    void Line(const std::string& text);
    void Prompt(const std::string& text);
    void BootMethod(bool tried);
    void Advice(const std::string& text);
    // Something the window itself has to say about the port.
    void Notice(const QString& text);
    void Done(const TUnitRecord& record);
    // Idle again before a new start: the outcome stays, the step says so.
    void Idle(const std::string& text);

    // The outcome's tone: "good", "bad" or "unavailable" (the port could not be opened);
    // "neutral" before
    // any unit and while one runs.
    static const char* Tone(const TUnitRecord& record);

private:
    void SetOutcome(const QString& text, const char* tone);
    void ShowCounts();
    void ShowPercent();
    void HideProgress();

    std::string FPort;
    std::function<void()> FCancel;
    QLabel* FDescription;
    QLabel* FStep;
    QProgressBar* FProgress;
    QLabel* FDetail;
    QWidget* FPromptBox;
    QLabel* FPromptText;
    QPushButton* FCancelButton;
    QLabel* FOutcome;
    QLabel* FCounts;
    QLabel* FLastUnit;
    QTimer FBarTimer;
    int FPercent = 0;
    // The units this port reached, for its counts.
    std::vector<TUnitRecord> FUnits;
    // The current unit's lines in the console's words, and its advice: the tooltips.
    QStringList FRunLines;
    QStringList FAdvice;
};

// Red: a unit that failed, and the station's alarms.
const QColor& BadColour();

// The words a tile shows for a result ("Programmed", "Failed", "Stopped", "Unavailable").
QString ResultWords(const TUnitRecord& record);
