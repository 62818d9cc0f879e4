#pragma once
// One port's tile in the station window: the port and what it is, the step, the progress, the
// last outcome in words and colour, the port's counts and the time of its last unit, and the
// reset prompt with a Cancel for this port alone.

#include "station/record.h"

#include <QFrame>
#include <QTimer>

#include <functional>
#include <string>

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
    int Programmed() const { return FProgrammed; }
    int Failed() const { return FFailed; }

    void Started();
    void Caption(const std::string& text);
    void Bar(int min, int max, int position);
    void Line(const std::string& text);
    void Prompt(const std::string& text);
    void Done(const TUnitRecord& record);
    // Idle again before a new start: the outcome stays, the step says so.
    void Idle(const std::string& text);

    // The outcome's tone: "good", "bad" or "neutral".
    static const char* Tone(const TUnitRecord& record);

private:
    void SetOutcome(const QString& text, const char* tone);
    void ShowCounts();
    void ShowPercent();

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
    int FProgrammed = 0;
    int FFailed = 0;
    // The last unit was checked, not programmed: the counts say matched and not.
    bool FVerifyOnly = false;
};

// Red: a unit that failed, and the station's alarms.
const QColor& BadColour();

// The words a tile shows for a result ("Programmed", "Failed", "Stopped").
QString ResultWords(const TUnitRecord& record);
