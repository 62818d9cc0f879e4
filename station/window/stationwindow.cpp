/*
 * Builds the station window and drives a TStationEngine, acting as that engine's observer. The
 * constructor lays out the release box, run mode, bench choices, a hidden message banner, a
 * scrolling tile grid and a footer. It then loads the release, restores choices, refreshes the
 * ports and builds the tiles. Start checks the choices, turns them into settings, creates the
 * engine and starts a round. The engine calls back with a port index that indexes FTiles, so the
 * tiles are not rebuilt while a run is going. Stop, signals and closing all end in Stop, and
 * FCloseWhenEnded lets Ended close the window.
 */
#include "station/window/stationwindow.h"

#include "platform/interrupt.h"
#include "records/store.h"
#include "station/log.h"
#include "station/trace.h"
#include "station/window/benchtotals.h"
#include "station/window/choices.h"
#include "station/window/portlist.h"
#include "station/window/releasebox.h"
#include "station/window/tile.h"

#include <QCheckBox>
#include <QProcess>
#include <QSysInfo>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The mode box's entries: program, or verify only.
constexpr int VerifyOnlyMode = 1;

// Each byte becomes one Latin-1 character, so engine and record texts always convert.
QString Text(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// File names are the user's own: the local 8-bit encoding, as the system gives them.
std::string FileName(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// This is the inverse of FileName, so names from the options or saved choices round-trip through
// the edit boxes and the port list.
QString ShownFileName(const std::string& name) {
    return QString::fromLocal8Bit(name.c_str());
}

} // namespace

TStationWindow::TStationWindow(TStationWindowSetup setup, QWidget* parent)
    : QMainWindow(parent), FSetup(std::move(setup)) {
    setObjectName("stationWindow");
    setWindowTitle("Daltoven Flash Station");
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout;
    FRelease = new TReleaseBox(central);
    // The release's logo, once it loads, also becomes the window's icon.
    connect(FRelease, &TReleaseBox::LogoLoaded, this, [this](const QIcon& icon) { setWindowIcon(icon); });
    top->addWidget(FRelease, 1);
    top->addWidget(MakeModeBox());
    layout->addLayout(top);
    layout->addWidget(MakeChoiceBox());

    FMessage = new QLabel(central);
    FMessage->setObjectName("stationMessage");
    FMessage->setWordWrap(true);
    QPalette alarm = FMessage->palette();
    alarm.setColor(QPalette::Window, BadColour());
    alarm.setColor(QPalette::WindowText, Qt::white);
    FMessage->setPalette(alarm);
    // Without auto-fill, the label would not paint the alarm colour set as its Window background.
    FMessage->setAutoFillBackground(true);
    FMessage->setMargin(4);
    // The banner stays hidden until ShowMessage gets non-empty text.
    FMessage->hide();
    layout->addWidget(FMessage);

    auto* scroll = new QScrollArea(central);
    scroll->setObjectName("tileArea");
    scroll->setWidgetResizable(true);
    FTileArea = new QWidget(scroll);
    FTileArea->setObjectName("tiles");
    FTileGrid = new QGridLayout(FTileArea);
    scroll->setWidget(FTileArea);
    layout->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    FTotals = new QLabel(central);
    FTotals->setObjectName("totals");
    FTotals->setWordWrap(true);
    FRate = new QLabel(central);
    FRate->setObjectName("unitsPerHour");
    footer->addWidget(FTotals, 1);
    footer->addWidget(FRate);
    layout->addLayout(footer);
    setCentralWidget(central);

    // The release is loaded first because UpdateControls enables Start only when ReleasePath() is
    // not empty.
    FRelease->Load(FSetup.Options.Release, FSetup.OwnProgram, FSetup.OwnBlock, FSetup.Options.Image,
                   FSetup.Options.ImageRules);
    // Order matters here: Choose ticks the remembered ports, Refresh merges them with the ports
    // present and keeps the ticks, and RebuildTiles then makes one tile for each ticked port.
    RestoreChoices();
    FPortList->Refresh();
    RebuildTiles();
    UpdateTotals();
    UpdateControls();
    if (const QScreen* screen = this->screen())
        resize(OpeningWindowSize(screen->availableGeometry().size()));

    // A main window has no default button of its own: Enter starts as a dialog's would.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this,
                [this] { if (FStart->isEnabled()) Start(); });
}

// The tiles need no deleting here: each one is a child of FTileArea, which Qt destroys along with
// the window.
TStationWindow::~TStationWindow() = default;

const std::string& TStationWindow::ReleasePath() const {
    return FRelease->ReleasePath();
}

QWidget* TStationWindow::MakeModeBox() {
    auto* box = new QGroupBox("Run", this);
    box->setObjectName("runChoices");
    auto* modes = new QFormLayout(box);
    FMode = new QComboBox(box);
    FMode->setObjectName("mode");
    FMode->addItem("Program");
    FMode->addItem("Verify only");
    // The starting mode comes from the options; index 0 is Program.
    FMode->setCurrentIndex(FSetup.Options.VerifyOnly ? VerifyOnlyMode : 0);
    // The totals are worded by mode, so they are rewritten when the mode changes.
    connect(FMode, &QComboBox::currentIndexChanged, this, [this] { UpdateTotals(); });
    modes->addRow("Mode:", FMode);
    FBoot = new QCheckBox("Boot method when the user method fails (asks to reset the unit)", box);
    FBoot->setObjectName("bootMethod");
    modes->addRow(FBoot);
    FRepeat = new QCheckBox("Repeat: program the next unit once a port's unit is replaced", box);
    FRepeat->setObjectName("repeat");
    modes->addRow(FRepeat);
    return box;
}

// Creates a label, an edit box and a Choose button, and hands the edit box and button back through
// the reference parameters so the caller's fields are set. With folder set, the button opens a
// directory dialog; otherwise it opens a save dialog that does not ask about overwriting an
// existing file.
QLayout* TStationWindow::MakeFileRow(const QString& label, QLineEdit*& edit, QPushButton*& choose,
                                     const char* name, bool folder) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label, this));
    edit = new QLineEdit(this);
    edit->setObjectName(name);
    row->addWidget(edit, 1);
    choose = new QPushButton("Choose...", this);
    choose->setObjectName(QString(name) + "Choose");
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, [this, edit, label, folder] {
        const QString chosen =
            folder ? QFileDialog::getExistingDirectory(this, label, edit->text())
                   : QFileDialog::getSaveFileName(this, label, edit->text(), {}, nullptr,
                                                  QFileDialog::DontConfirmOverwrite);
        // A cancelled dialog returns an empty string, which leaves the edit box as it was.
        if (!chosen.isEmpty())
            edit->setText(chosen);
    });
    row->addWidget(choose);
    return row;
}

QWidget* TStationWindow::MakeChoiceBox() {
    auto* box = new QGroupBox("Bench", this);
    box->setObjectName("bench");
    auto* row = new QHBoxLayout(box);
    FPortList = new TPortList(box);
    // While a run is going, the tiles must keep the order the engine indexes them by, so they are
    // rebuilt only when no run is going.
    connect(FPortList, &QListWidget::itemChanged, this, [this] {
        if (!Running())
            RebuildTiles();
        UpdateControls();
    });
    row->addWidget(FPortList, 3);

    auto* right = new QVBoxLayout;
    right->addLayout(MakeFileRow("Record log:", FLog, FChooseLog, "logFile", false));
    right->addLayout(MakeFileRow("Wire traces:", FTrace, FChooseTrace, "traceDir", true));
    FTrace->setPlaceholderText("none");
    // A file as the system writes names (with backslashes on Windows); a server as named.
    QString recordsShown = Text(RecordTargetName(RecordsTarget()));
    if (RecordTargetKind(RecordsTarget()) == TRecordTargetKind::Sqlite)
        recordsShown = QDir::toNativeSeparators(recordsShown);
    auto* records = new QLabel("Records: " + recordsShown, box);
    records->setObjectName("records");
    records->setWordWrap(true);
    right->addWidget(records);
    auto* buttons = new QHBoxLayout;
    FStart = new QPushButton("Start", box);
    FStart->setObjectName("start");
    FStart->setDefault(true);
    FStop = new QPushButton("Stop", box);
    FStop->setObjectName("stop");
    FStop->setAutoDefault(false);
    connect(FStart, &QPushButton::clicked, this, [this] { Start(); });
    connect(FStop, &QPushButton::clicked, this, [this] { Stop(); });
    FReport = new QPushButton("Report", box);
    FReport->setObjectName("openReport");
    FReport->setAutoDefault(false);
    FReport->setToolTip("The report on this station's records, in the browser");
    connect(FReport, &QPushButton::clicked, this, [this] { OpenReport(); });
    buttons->addWidget(FReport);
    buttons->addStretch(1);
    buttons->addWidget(FStart);
    buttons->addWidget(FStop);
    right->addLayout(buttons);
    row->addLayout(right, 2);
    return box;
}

// Command-line options win over saved ones, field by field. Boot at Ask takes the saved choice. An
// empty log, trace folder or port list takes the saved value. Repeat comes only from the options.
// A log that is still empty after both falls back to DefaultLogPath. Example: Boot left at Ask
// with saved Boot true leaves the box ticked.
void TStationWindow::RestoreChoices() {
    const TSavedChoices saved = LoadSavedChoices();
    const TStationWindowOptions& options = FSetup.Options;
    FBoot->setChecked(options.Boot == TBootChoice::Ask ? saved.Boot
                                                       : options.Boot == TBootChoice::Boot);
    FRepeat->setChecked(options.Repeat);
    QString log = options.LogFile.empty() ? saved.Log : ShownFileName(options.LogFile);
    FLog->setText(log.isEmpty() ? DefaultLogPath() : log);
    FTrace->setText(options.TraceDir.empty() ? saved.TraceDir : ShownFileName(options.TraceDir));
    QStringList ports;
    for (const std::string& port : options.Ports)
        ports << ShownFileName(port);
    FPortList->Choose(options.Ports.empty() ? saved.Ports : ports);
}

// The ports are saved as display names, the same form Choose takes when they are restored.
void TStationWindow::SaveChoices() const {
    ::SaveChoices({FPortList->ChosenNames(), FLog->text(), FTrace->text(), FBoot->isChecked()});
}

// Ticked ports are matched to existing tiles by port name. A matched tile moves to the new list,
// and its slot in FTiles is set to null. Example: if TileColumns gives 3 for 5 tiles, tile 4 goes
// to row 1, column 1.
void TStationWindow::RebuildTiles() {
    const std::vector<std::string> ports = FPortList->ChosenPorts();
    std::vector<TPortTile*> tiles;
    for (const std::string& port : ports) {
        // A port that keeps its tile keeps its counts.
        const auto kept = std::find_if(FTiles.begin(), FTiles.end(),
                                       [&](TPortTile* t) { return t && t->Port() == port; });
        if (kept != FTiles.end()) {
            tiles.push_back(*kept);
            *kept = nullptr;
        } else {
            // The cancel callback captures the port name, not an index, because indices shift
            // whenever the tiles are rebuilt.
            tiles.push_back(new TPortTile(port, [this, port] { CancelPort(port); }, FTileArea));
        }
    }
    // Kept tiles were set to null above, so only the tiles of ports that are no longer ticked are
    // deleted; deleting a null pointer does nothing.
    for (TPortTile* gone : FTiles)
        delete gone;
    FTiles = tiles;
    const int columns = TileColumns(static_cast<int>(FTiles.size()));
    for (std::size_t i = 0; i < FTiles.size(); ++i)
        FTileGrid->addWidget(FTiles[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
}

// A tile's index is the engine's port index, so only that one port is stopped, and only while its
// run is going.
void TStationWindow::CancelPort(const std::string& port) {
    for (std::size_t i = 0; i < FTiles.size(); ++i)
        if (FTiles[i]->Port() == port && FEngine && FEngine->Running(i))
            FEngine->StopPort(i);
}

std::string TStationWindow::LogPath() const {
    return FileName(FLog->text());
}

std::string TStationWindow::TraceDir() const {
    // The text is trimmed so a trace box holding only spaces counts as empty.
    return FileName(FTrace->text().trimmed());
}

std::string TStationWindow::RecordsTarget() const {
    return FSetup.Options.Records.empty() ? StationDataFolder() + "/records.sqlite"
                                          : FSetup.Options.Records;
}

// Runs the report program as a child process with its output channels merged, and keeps the Report
// button disabled until the process finishes or fails to start. A non-zero exit puts the program's
// output in the banner. A zero exit hands the page to the OpenReport callback, when one is set.
// The data folder is created first so the page has somewhere to be written.
void TStationWindow::OpenReport() {
    const std::string page = StationDataFolder() + "/report.html";
    QDir().mkpath(QString::fromStdString(StationDataFolder()));
    auto* report = new QProcess(this);
    report->setProcessChannelMode(QProcess::MergedChannels);
    FReport->setEnabled(false);
    connect(report, &QProcess::finished, this, [this, report, page](int code) {
        FReport->setEnabled(true);
        report->deleteLater();
        if (code != 0) {
            ShowMessage("No report: " + QString::fromLocal8Bit(report->readAll()).trimmed());
            return;
        }
        if (FSetup.OpenReport)
            FSetup.OpenReport(page);
    });
    connect(report, &QProcess::errorOccurred, this, [this, report](QProcess::ProcessError error) {
        // A process that started is always followed by finished, which re-enables the button and
        // deletes the process. Only a failed start never reaches finished, so it is handled here,
        // and the process is deleted on exactly one path.
        if (error != QProcess::FailedToStart)
            return;
        FReport->setEnabled(true);
        ShowMessage("No report: " + Text(FSetup.ReportProgram) + " cannot be started (" +
                    report->errorString() + ")");
        report->deleteLater();
    });
    // This station's own records: a server that many benches write to holds theirs too.
    report->start(QString::fromStdString(FSetup.ReportProgram),
                  {"--records", QString::fromStdString(RecordsTarget()), "--station",
                   QSysInfo::machineHostName(), "-o", QString::fromStdString(page)});
}

// Empty text hides the banner.
void TStationWindow::ShowMessage(const QString& text) {
    FMessage->setText(text);
    FMessage->setVisible(!text.isEmpty());
}

// Starting from the start-up options lets options with no control in the window pass through
// unchanged. ImageSha256 is filled only when --image was given, and is empty otherwise.
TStationSettings TStationWindow::Settings(const std::vector<std::string>& ports) const {
    // The options the window was started with, as the choices in the window have made them.
    TStationOptions options = FSetup.Options;
    options.Ports = ports;
    options.Release = ReleasePath();
    options.Boot = FBoot->isChecked() ? TBootChoice::Boot : TBootChoice::NoBoot;
    options.LogFile = LogPath();
    options.TraceDir = TraceDir();
    // The window has no Enter between rounds: each port waits for its unit to be replaced.
    options.Repeat = options.WaitPort = FRepeat->isChecked();
    options.VerifyOnly = VerifyOnly();
    options.Records = RecordsTarget();
    options.ImageSha256 = FSetup.Options.Image ? FRelease->ImageSha256() : std::string();
    TStationSettings settings = StationSettings(options, FSetup.WorkerProgram);
    settings.SpoolDir = StationDataFolder();
    return settings;
}

// The guards matter because Enter can also reach Start. FEngine is assigned last inside the try
// block, so any Exception leaves the previous engine and the tiles untouched, and only the banner
// changes. The folders are created before the files are checked so that their absence does not
// stop the start.
void TStationWindow::Start() {
    if (Running() || ReleasePath().empty())
        return;
    const std::vector<std::string> ports = FPortList->ChosenPorts();
    if (ports.empty()) {
        ShowMessage("Choose the ports to program on.");
        return;
    }
    const std::string log = LogPath();
    try {
        if (log.empty())
            throw Exception("Choose the record log: every unit's record goes there");
        RefuseSamePortTwice(ports);
        QDir().mkpath(QFileInfo(FLog->text()).absolutePath());
        QDir().mkpath(QString::fromStdString(StationDataFolder()));
        const TStationSettings settings = Settings(ports);
        CheckStationFiles({log,
                           settings.TraceDir.empty() ? std::vector<std::string>()
                                                     : TraceFilePaths(settings.TraceDir, ports),
                           ReleasePath(), settings.Image});
        FEngine = std::make_unique<TStationEngine>(settings, *this);
    } catch (const Exception& e) {
        ShowMessage("Not started: " + Text(e.Message()));
        return;
    }
    ShowMessage({});
    SaveChoices();
    // The tiles are rebuilt from the same ticked ports the settings used, so each engine port
    // index names the right tile.
    RebuildTiles();
    // The count of Stop presses starts again with each Start.
    FStops = 0;
    // The bench clock starts at the first Start and keeps running through later ones, so units per
    // hour covers the whole session.
    if (!FBenchClock.isValid())
        FBenchClock.start();
    FEngine->StartRound();
    UpdateControls();
}

void TStationWindow::Stop() {
    if (!Running())
        return;
    for (std::size_t i = 0; i < FTiles.size(); ++i)
        if (FEngine->Running(i))
            FTiles[i]->Caption("Stopping...");
    // A second Stop ends the workers that did not stop at the first.
    FEngine->Stop(++FStops > 1);
    UpdateControls();
}

// Only the first signal's number is kept for the exit code. With nothing running, the window
// closes at once. FSignalStoppedRuns is set only when a run was actually going, so a signal that
// arrives while no unit is running leaves the exit code to the records.
void TStationWindow::StopForSignal(int signal) {
    if (FSignal == 0)
        FSignal = signal;
    FCloseWhenEnded = true;
    if (!Running()) {
        close();
        return;
    }
    if (FEngine->AnyRunning())
        FSignalStoppedRuns = true;
    Stop();
}

void TStationWindow::WatchSignals(TInterruptWatch& watch) {
    // The watch is captured by reference, so it must outlive any signal that reaches the window.
    watch.OnInterrupt = [this, &watch] { StopForSignal(watch.Signal()); };
}

bool TStationWindow::Running() const {
    // An ended engine stays in FEngine until the next Start replaces it.
    return FEngine && !FEngine->IsEnded();
}

int TStationWindow::ExitCode() const {
    if (FSignalStoppedRuns)
        return ExitSignalBase + FSignal;
    // With no records, all_of is true, so the exit code is ExitProgrammed.
    return std::all_of(FRecords.begin(), FRecords.end(), UnitSucceeded) ? ExitProgrammed
                                                                        : ExitFailed;
}

// When nothing is running, the choices are saved and the window closes. While running, the close
// is refused. If a close is already pending, nothing more happens. Otherwise one reused question
// is opened, with No as its default. open() returns at once, so the engine's callbacks keep
// arriving while the question is shown.
void TStationWindow::closeEvent(QCloseEvent* event) {
    if (!Running()) {
        SaveChoices();
        event->accept();
        return;
    }
    event->ignore();
    if (FCloseWhenEnded)
        return;
    if (!FCloseQuestion) {
        FCloseQuestion = new QMessageBox(QMessageBox::Question, "Daltoven Flash Station",
                                         "Units are being programmed. Stop every run and close?",
                                         QMessageBox::Yes | QMessageBox::No, this);
        FCloseQuestion->setObjectName("closeQuestion");
        FCloseQuestion->setDefaultButton(QMessageBox::No);
        connect(FCloseQuestion, &QMessageBox::finished, this, [this](int answer) {
            // The runs may have ended while the question was open; in that case nothing is done,
            // and the user has to close the window again.
            if (answer != QMessageBox::Yes || !Running())
                return;
            FCloseWhenEnded = true;
            Stop();
        });
    }
    FCloseQuestion->open();
}

// Every observer callback indexes FTiles with the engine's port index, which stays valid because
// the tiles are not rebuilt while a run is going.
void TStationWindow::UnitStarted(std::size_t port) {
    FTiles[port]->Started();
}

void TStationWindow::Caption(std::size_t port, const std::string& text) {
    FTiles[port]->Caption(text);
}

void TStationWindow::Bar(std::size_t port, int min, int max, int position) {
    FTiles[port]->Bar(min, max, position);
}

void TStationWindow::Line(std::size_t port, const std::string& text) {
    FTiles[port]->Line(text);
}

void TStationWindow::BootMethod(std::size_t port, bool tried, const std::string& line) {
    FTiles[port]->Line(line);
    FTiles[port]->BootMethod(tried);
}

void TStationWindow::Notice(std::size_t port, const std::string& text) {
    FTiles[port]->Notice(Text(text));
}

void TStationWindow::Advice(std::size_t port, const std::string& text) {
    FTiles[port]->Advice(text);
}

void TStationWindow::Prompt(std::size_t port, const std::string& text) {
    FTiles[port]->Prompt(text);
}

// The box deletes itself when it is closed, and open() does not block the engine's callbacks.
void TStationWindow::RecordLost(std::size_t port, const std::string& why) {
    const QString text = "The station has stopped: the record of the unit on " +
                         Text(FTiles[port]->Port()) + " could not be written (" + Text(why) +
                         "). No further units are started.";
    ShowMessage(text);
    auto* box = new QMessageBox(QMessageBox::Critical, "Daltoven Flash Station", text,
                                QMessageBox::Ok, this);
    box->setObjectName("recordLostMessage");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TStationWindow::UnitDone(std::size_t port, const TUnitRecord& record) {
    FTiles[port]->Done(record);
    // Records accumulate over the whole session, across rounds, and feed both the totals and
    // ExitCode.
    FRecords.push_back(record);
    UpdateTotals();
}

void TStationWindow::WaitingForReplug(std::size_t port) {
    FTiles[port]->Idle("Waiting for the next unit: unplug this one and connect the next");
}

void TStationWindow::LockWaiting() {
    ShowMessage("Waiting for another writer's lock on the log " + FLog->text());
}

void TStationWindow::RecordsWaiting(std::size_t count, const std::string& why) {
    // Example: a count of 3 shows the message and sets the flag. A later count of 0 clears the
    // banner once, and further zeros leave other messages alone.
    if (count > 0 || FWaitingShown)
        ShowMessage(count > 0 ? Text(RecordsWaitingText(count, why)) : QString());
    FWaitingShown = count > 0;
}

void TStationWindow::Ended() {
    for (TPortTile* tile : FTiles)
        tile->Idle("Idle");
    UpdateControls();
    if (FCloseWhenEnded)
        // From the loop: this runs inside the engine's own call.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TStationWindow::UpdateControls() {
    const bool running = Running();
    // Start is enabled only when no run is going, a valid release is loaded and at least one port
    // is ticked.
    FStart->setEnabled(!running && !ReleasePath().empty() && !FPortList->ChosenPorts().empty());
    FStop->setEnabled(running);
    for (QWidget* choice : std::initializer_list<QWidget*>{FPortList, FBoot, FRepeat, FLog, FChooseLog,
                                                           FTrace, FChooseTrace, FMode})
        choice->setEnabled(!running);
}

bool TStationWindow::VerifyOnly() const {
    return FMode->currentIndex() == VerifyOnlyMode;
}

void TStationWindow::UpdateTotals() {
    FTotals->setText(BenchTotalsText(FRecords, VerifyOnly()));
    // Before the first Start, the clock is not valid, so 0 elapsed milliseconds are passed.
    FRate->setText(UnitsPerHourText(FRecords, FBenchClock.isValid() ? FBenchClock.elapsed() : 0));
}
