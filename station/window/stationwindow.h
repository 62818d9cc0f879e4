#pragma once
// The production station in a window: the release at the top, a tile per chosen port, Start
// (Enter) and Stop, the record log and trace folder, the bench's totals. It is a view of the
// station's engine (station/engine.h): every serial run is a worker process, so the window
// never waits on a port. The release (releasebox.h), the port list (portlist.h), the choices
// it remembers (choices.h) and the totals (benchtotals.h) have files of their own.

#include "station/engine.h"
#include "station/window/options.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class TInterruptWatch;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QLayout;
class QMessageBox;
class QPushButton;
class TPortList;
class TPortTile;
class TReleaseBox;

struct TStationWindowSetup {
    TStationWindowOptions Options;
    // The console program, which each port's worker runs as.
    std::string WorkerProgram;
    // When no release is named: the window program's own file, and the block stamped in it.
    std::string OwnProgram;
    const std::uint8_t* OwnBlock = nullptr;
    // daltoven-flash-report, and what opens the page it writes (the desktop's browser).
    std::string ReportProgram;
    std::function<void(const std::string& page)> OpenReport;
};

class TStationWindow : public QMainWindow, public TStationObserver {
    Q_OBJECT
public:
    explicit TStationWindow(TStationWindowSetup setup, QWidget* parent = nullptr);
    ~TStationWindow() override;

    // Whether runs are going (or ports wait for their next unit).
    bool Running() const;
    // The program's exit code: 0 when every unit was programmed and recorded, 1 when any was
    // not, 128 + the signal when a signal stopped runs.
    int ExitCode() const;
    // The release path the workers get; empty when no valid release is loaded.
    const std::string& ReleasePath() const;

public slots:
    void Start();
    // Ends every run as Ctrl-C does in the console; a second Stop ends the workers that do
    // not stop.
    void Stop();
    // SIGINT or SIGTERM: stops every run as Stop does, then closes the window.
    void StopForSignal(int signal);

public:
    // The watch's signals stop the window as StopForSignal does.
    void WatchSignals(TInterruptWatch& watch);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // TStationObserver
    void UnitStarted(std::size_t port) override;
    void Caption(std::size_t port, const std::string& text) override;
    void Bar(std::size_t port, int min, int max, int position) override;
    void Line(std::size_t port, const std::string& text) override;
    void Prompt(std::size_t port, const std::string& text) override;
    void BootMethod(std::size_t port, bool tried, const std::string& line) override;
    void Advice(std::size_t port, const std::string& text) override;
    void Notice(std::size_t port, const std::string& text) override;
    void RecordLost(std::size_t port, const std::string& why) override;
    void UnitDone(std::size_t port, const TUnitRecord& record) override;
    void WaitingForReplug(std::size_t port) override;
    void LockWaiting() override;
    void RecordsWaiting(std::size_t count, const std::string& why) override;
    void Ended() override;

    QWidget* MakeModeBox();
    QWidget* MakeChoiceBox();
    QLayout* MakeFileRow(const QString& label, QLineEdit*& edit, QPushButton*& choose,
                         const char* name, bool folder);
    void RestoreChoices();
    void SaveChoices() const;
    void RebuildTiles();
    // The reset prompt's Cancel on one tile: that port's run alone.
    void CancelPort(const std::string& port);
    std::string LogPath() const;
    std::string TraceDir() const;
    // The records database the units' rows go to.
    std::string RecordsTarget() const;
    // Writes the report on this station's records and opens it.
    void OpenReport();
    void ShowMessage(const QString& text);
    void UpdateControls();
    void UpdateTotals();
    TStationSettings Settings(const std::vector<std::string>& ports) const;
    // The mode chosen: check the units against the image instead of writing it.
    bool VerifyOnly() const;

    TStationWindowSetup FSetup;
    std::unique_ptr<TStationEngine> FEngine;
    std::vector<TPortTile*> FTiles;
    std::vector<TUnitRecord> FRecords;
    QElapsedTimer FBenchClock;
    int FSignal = 0;
    bool FSignalStoppedRuns = false;
    bool FCloseWhenEnded = false;
    int FStops = 0;

    TReleaseBox* FRelease;
    QComboBox* FMode;
    QCheckBox* FBoot;
    QCheckBox* FRepeat;
    TPortList* FPortList;
    QLineEdit* FLog;
    QPushButton* FChooseLog;
    QLineEdit* FTrace;
    QPushButton* FChooseTrace;
    QPushButton* FStart;
    QPushButton* FStop;
    QPushButton* FReport;
    QLabel* FMessage;
    // The message says that records wait for the server (cleared once they are delivered).
    bool FWaitingShown = false;
    QMessageBox* FCloseQuestion = nullptr;
    QWidget* FTileArea;
    QGridLayout* FTileGrid;
    QLabel* FTotals;
    QLabel* FRate;
};

