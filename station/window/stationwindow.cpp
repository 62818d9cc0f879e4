#include "station/window/stationwindow.h"

#include "image/image.h"
#include "package/layout.h"
#include "platform/comport.h"
#include "platform/interrupt.h"
#include "records/store.h"
#include "station/log.h"
#include "station/window/tile.h"
#include "target/run.h"

#include <QCheckBox>
#include <QProcess>
#include <QSysInfo>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int IconSize = 48;
// Digits of the image's SHA-256 shown; the whole is in the tooltip.
constexpr int ShortShaDigits = 16;
// The mode box's entries: program, or verify only.
constexpr int VerifyOnlyMode = 1;
const char* const DefaultLogName = "records.log";
const char* const PortsKey = "ports";
const char* const LogKey = "log";
const char* const BootKey = "boot";

QString Text(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// File names are the user's own: the local 8-bit encoding, as the system gives them.
std::string FileName(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QString Hex(std::uint32_t value) {
    return QString("0x%1").arg(value, 8, 16, QChar('0')).toUpper().replace("0X", "0x");
}

} // namespace

int TileColumns(int count) {
    return std::clamp(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)))), 1, 4);
}

TStationWindow::TStationWindow(TStationWindowSetup setup, QWidget* parent)
    : QMainWindow(parent), FSetup(std::move(setup)) {
    setObjectName("stationWindow");
    setWindowTitle("Daltoven Flash Station");
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(MakeReleaseBox());
    layout->addWidget(MakeChoiceBox());

    FMessage = new QLabel(central);
    FMessage->setObjectName("stationMessage");
    FMessage->setWordWrap(true);
    QPalette alarm = FMessage->palette();
    alarm.setColor(QPalette::Window, BadColour());
    alarm.setColor(QPalette::WindowText, Qt::white);
    FMessage->setPalette(alarm);
    FMessage->setAutoFillBackground(true);
    FMessage->setMargin(4);
    FMessage->hide();
    layout->addWidget(FMessage);

    auto* scroll = new QScrollArea(central);
    scroll->setWidgetResizable(true);
    FTileArea = new QWidget(scroll);
    FTileArea->setObjectName("tiles");
    FTileGrid = new QGridLayout(FTileArea);
    scroll->setWidget(FTileArea);
    layout->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    FTotals = new QLabel(central);
    FTotals->setObjectName("totals");
    FRate = new QLabel(central);
    FRate->setObjectName("unitsPerHour");
    footer->addWidget(FTotals, 1);
    footer->addWidget(FRate);
    layout->addLayout(footer);
    setCentralWidget(central);

    LoadRelease();
    RestoreChoices();
    RefreshPorts();
    RebuildTiles();
    UpdateTotals();
    UpdateControls();

    // Adapters come and go in /dev; the list follows them.
    auto* watcher = new QFileSystemWatcher(QStringList{"/dev"}, this);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] { RefreshPorts(); });
    // A main window has no default button of its own: Enter starts as a dialog's would.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this,
                [this] { if (FStart->isEnabled()) Start(); });
}

TStationWindow::~TStationWindow() = default;

QWidget* TStationWindow::MakeReleaseBox() {
    auto* box = new QGroupBox("Release", this);
    box->setObjectName("release");
    auto* row = new QHBoxLayout(box);
    FReleaseIcon = new QLabel(box);
    FReleaseIcon->setObjectName("releaseIcon");
    FReleaseIcon->setFixedSize(IconSize, IconSize);
    row->addWidget(FReleaseIcon);
    auto* texts = new QVBoxLayout;
    FReleaseTitle = new QLabel(box);
    FReleaseTitle->setObjectName("releaseTitle");
    FReleaseTitle->setWordWrap(true);
    FFlashDefinition = new QLabel(box);
    FFlashDefinition->setObjectName("flashDefinition");
    FImageSha = new QLabel(box);
    FImageSha->setObjectName("imageSha256");
    FImageSha->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QLabel* label : {FReleaseTitle, FFlashDefinition, FImageSha})
        texts->addWidget(label);
    row->addLayout(texts, 1);

    auto* modes = new QFormLayout;
    FMode = new QComboBox(box);
    FMode->setObjectName("mode");
    FMode->addItem("Program");
    FMode->addItem("Verify only");
    FMode->setCurrentIndex(FSetup.Options.VerifyOnly ? VerifyOnlyMode : 0);
    modes->addRow("Mode:", FMode);
    FBoot = new QCheckBox("Boot method when the user method fails (asks to reset the unit)", box);
    FBoot->setObjectName("bootMethod");
    modes->addRow(FBoot);
    row->addLayout(modes);
    return box;
}

QWidget* TStationWindow::MakeChoiceBox() {
    auto* box = new QGroupBox("Bench", this);
    box->setObjectName("bench");
    auto* row = new QHBoxLayout(box);
    FPortList = new QListWidget(box);
    FPortList->setObjectName("portList");
    FPortList->setMaximumHeight(110);
    connect(FPortList, &QListWidget::itemChanged, this, [this] {
        if (!Running())
            RebuildTiles();
        UpdateControls();
    });
    row->addWidget(FPortList, 2);

    auto* right = new QVBoxLayout;
    FRepeat = new QCheckBox("Repeat: program the next unit once a port's unit is replaced", box);
    FRepeat->setObjectName("repeat");
    right->addWidget(FRepeat);
    auto* logRow = new QHBoxLayout;
    logRow->addWidget(new QLabel("Record log:", box));
    FLog = new QLineEdit(box);
    FLog->setObjectName("logFile");
    logRow->addWidget(FLog, 1);
    FChooseLog = new QPushButton("Choose...", box);
    FChooseLog->setObjectName("chooseLog");
    FChooseLog->setAutoDefault(false);
    connect(FChooseLog, &QPushButton::clicked, this, [this] { ChooseLog(); });
    logRow->addWidget(FChooseLog);
    right->addLayout(logRow);
    auto* records = new QLabel("Records: " + Text(RecordTargetName(RecordsTarget())), box);
    records->setObjectName("records");
    records->setWordWrap(true);
    right->addWidget(records);
    if (!FSetup.Options.TraceDir.empty()) {
        auto* trace = new QLabel("Wire traces: " + Text(FSetup.Options.TraceDir), box);
        trace->setObjectName("traceDir");
        right->addWidget(trace);
    }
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
    row->addLayout(right, 3);
    return box;
}

void TStationWindow::LoadRelease() {
    // The same start-up check as a run's, without a port.
    TProgrammingRun run(nullptr, nullptr, std::make_unique<TUserPrompt>());
    try {
        if (FSetup.Options.Release)
            run.LoadPackageFile(*FSetup.Options.Release);
        else
            run.LoadPackage(FSetup.OwnBlock);
    } catch (const std::exception& e) {
        const std::string reason =
            dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message() : e.what();
        FReleaseTitle->setText(Text(NoValidImageText(reason)));
        return;
    }
    const TExeProgrammingInfo& info = *run.Info();
    FReleasePath = FSetup.Options.Release.value_or(FSetup.OwnProgram);
    FReleaseTitle->setText("<b>" + Text(info.ImageTitle()).toHtmlEscaped() + "</b>");
    FFlashDefinition->setText(QString("%1: flash %2, %3 bytes; image %4 bytes")
                                  .arg(Text(info.ModelCode()), Hex(info.FlashStart()))
                                  .arg(info.FlashLength())
                                  .arg(info.ImageLength()));
    QString shown = "Image SHA-256: ";
    if (FSetup.Options.Image) {
        // A toolchain's file instead of the stored image: placed once here, so a file that
        // cannot be placed keeps Start off, and every worker sends this image or none.
        try {
            const TPlacedImage image = PlaceImageFile(
                *FSetup.Options.Image,
                {info.FlashStart(), info.FlashLength(), PackageLayout::ImageSlotSize},
                FSetup.Options.ImageRules);
            FImageSha256 = ImageSha256(image.Bytes);
        } catch (const Exception& e) {
            FReleasePath.clear();
            FImageSha->setText(Text(e.Message()));
            return;
        }
        shown = Text(*FSetup.Options.Image) + ", SHA-256: ";
    } else {
        FImageSha256 = ImageSha256({info.ImageData(), info.ImageLength()});
    }
    const QString sha = Text(FImageSha256);
    FImageSha->setText(shown + sha.left(ShortShaDigits) + "...");
    FImageSha->setToolTip(sha);
    QIcon icon;
    try {
        info.LoadLogo(icon);
        FReleaseIcon->setPixmap(icon.pixmap(IconSize, IconSize));
        setWindowIcon(icon);
    } catch (const Exception&) {
        // A release without a usable logo still programs.
    }
}

void TStationWindow::RestoreChoices() {
    const QSettings settings;
    const TStationWindowOptions& options = FSetup.Options;
    FBoot->setChecked(options.Boot.value_or(settings.value(BootKey, false).toBool()));
    FRepeat->setChecked(options.Repeat);
    QString log = options.LogFile.empty() ? settings.value(LogKey).toString()
                                          : QString::fromLocal8Bit(options.LogFile.c_str());
    if (log.isEmpty())
        log = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/" +
              DefaultLogName;
    FLog->setText(log);
    QStringList ports;
    if (options.Ports.empty())
        ports = settings.value(PortsKey).toStringList();
    else
        for (const std::string& port : options.Ports)
            ports << QString::fromLocal8Bit(port.c_str());
    for (const QString& port : ports) {
        auto* item = new QListWidgetItem(port, FPortList);
        item->setData(Qt::UserRole, port);
        item->setCheckState(Qt::Checked);
    }
}

void TStationWindow::SaveChoices() const {
    QSettings settings;
    QStringList ports;
    for (const std::string& port : ChosenPorts())
        ports << QString::fromLocal8Bit(port.c_str());
    settings.setValue(PortsKey, ports);
    settings.setValue(LogKey, FLog->text());
    settings.setValue(BootKey, FBoot->isChecked());
}

void TStationWindow::RefreshPorts() {
    QStringList names;
    for (const std::string& port : EnumComPorts())
        names << QString::fromLocal8Bit(port.c_str());
    // A chosen port stays in the list while its adapter is away: it is still the bench's.
    QStringList chosen;
    for (int i = 0; i < FPortList->count(); ++i)
        if (FPortList->item(i)->checkState() == Qt::Checked)
            chosen << FPortList->item(i)->data(Qt::UserRole).toString();
    QStringList away;
    for (const QString& port : chosen)
        if (!names.contains(port))
            away << port;
    names = away + names;
    const QSignalBlocker quiet(FPortList);
    FPortList->clear();
    for (const QString& port : names) {
        const std::string path = FileName(port);
        auto* item = new QListWidgetItem(
            port + "  " + Text(PortDescriptionText(DescribeComPort(path))), FPortList);
        item->setData(Qt::UserRole, port);
        item->setCheckState(chosen.contains(port) ? Qt::Checked : Qt::Unchecked);
    }
    FPortList->setEnabled(!Running());
}

std::vector<std::string> TStationWindow::ChosenPorts() const {
    std::vector<std::string> ports;
    for (int i = 0; i < FPortList->count(); ++i)
        if (FPortList->item(i)->checkState() == Qt::Checked)
            ports.push_back(FileName(FPortList->item(i)->data(Qt::UserRole).toString()));
    return ports;
}

void TStationWindow::RebuildTiles() {
    const std::vector<std::string> ports = ChosenPorts();
    std::vector<TPortTile*> tiles;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // A port that keeps its tile keeps its counts.
        const auto kept = std::find_if(FTiles.begin(), FTiles.end(),
                                       [&](TPortTile* t) { return t && t->Port() == ports[i]; });
        if (kept != FTiles.end()) {
            tiles.push_back(*kept);
            *kept = nullptr;
        } else {
            tiles.push_back(new TPortTile(ports[i], [this, port = ports[i]] { CancelPort(port); },
                                          FTileArea));
        }
    }
    for (TPortTile* gone : FTiles)
        delete gone;
    FTiles = tiles;
    const int columns = TileColumns(static_cast<int>(FTiles.size()));
    for (std::size_t i = 0; i < FTiles.size(); ++i)
        FTileGrid->addWidget(FTiles[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
}

void TStationWindow::CancelPort(const std::string& port) {
    for (std::size_t i = 0; i < FTiles.size(); ++i)
        if (FTiles[i]->Port() == port && FEngine && FEngine->Running(i))
            FEngine->StopPort(i);
}

std::string TStationWindow::LogPath() const {
    return FileName(FLog->text());
}

std::string TStationWindow::RecordsTarget() const {
    return FSetup.Options.Records.empty() ? StationDataFolder() + "/records.sqlite"
                                          : FSetup.Options.Records;
}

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

void TStationWindow::ChooseLog() {
    const QString file = QFileDialog::getSaveFileName(this, "Record log", FLog->text(), {}, nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!file.isEmpty())
        FLog->setText(file);
}

void TStationWindow::ShowMessage(const QString& text) {
    FMessage->setText(text);
    FMessage->setVisible(!text.isEmpty());
}

TStationSettings TStationWindow::Settings(const std::vector<std::string>& ports) const {
    TStationSettings settings;
    settings.WorkerProgram = FSetup.WorkerProgram;
    settings.Ports = ports;
    settings.Release = FReleasePath;
    settings.Boot = FBoot->isChecked();
    settings.TraceDir = FSetup.Options.TraceDir;
    settings.LogFile = LogPath();
    settings.Repeat = FRepeat->isChecked();
    // The window has no Enter between rounds: each port waits for its unit to be replaced.
    settings.WaitPort = settings.Repeat;
    settings.VerifyOnly = VerifyOnly();
    settings.ResetSequence = FSetup.Options.ResetSequence;
    settings.Records = RecordsTarget();
    settings.Operator = FSetup.Options.Operator;
    settings.SpoolDir = StationDataFolder();
    if (FSetup.Options.Image) {
        settings.Image = FSetup.Options.Image;
        if (FSetup.Options.ImageRules.Format)
            settings.ImageFormat = ImageFormatName(*FSetup.Options.ImageRules.Format);
        settings.ImageDropOutside = FSetup.Options.ImageRules.DropOutside;
        settings.ImageSha256 = FImageSha256;
    }
    return settings;
}

void TStationWindow::Start() {
    if (Running() || FReleasePath.empty())
        return;
    const std::vector<std::string> ports = ChosenPorts();
    if (ports.empty()) {
        ShowMessage("Choose the ports to program on.");
        return;
    }
    const std::string log = LogPath();
    try {
        if (log.empty())
            throw Exception("Choose the record log: every unit's record goes there");
        QDir().mkpath(QFileInfo(FLog->text()).absolutePath());
        QDir().mkpath(QString::fromStdString(StationDataFolder()));
        CheckLogPath(log, FReleasePath);
        FEngine = std::make_unique<TStationEngine>(Settings(ports), *this);
    } catch (const Exception& e) {
        ShowMessage("Not started: " + Text(e.Message()));
        return;
    }
    ShowMessage({});
    SaveChoices();
    RebuildTiles();
    FStops = 0;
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
    watch.OnInterrupt = [this, &watch] { StopForSignal(watch.Signal()); };
}

bool TStationWindow::Running() const {
    return FEngine && !FEngine->IsEnded();
}

int TStationWindow::ExitCode() const {
    if (FSignalStoppedRuns)
        return ExitSignalBase + FSignal;
    return std::all_of(FRecords.begin(), FRecords.end(), UnitSucceeded) ? ExitProgrammed
                                                                        : ExitFailed;
}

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
            if (answer != QMessageBox::Yes || !Running())
                return;
            FCloseWhenEnded = true;
            Stop();
        });
    }
    FCloseQuestion->open();
}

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

void TStationWindow::Prompt(std::size_t port, const std::string& text) {
    FTiles[port]->Prompt(text);
}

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
    FStart->setEnabled(!running && !FReleasePath.empty() && !ChosenPorts().empty());
    FStop->setEnabled(running);
    for (QWidget* choice : std::initializer_list<QWidget*>{FPortList, FBoot, FRepeat, FLog, FChooseLog, FMode})
        choice->setEnabled(!running);
}

bool TStationWindow::VerifyOnly() const {
    return FMode->currentIndex() == VerifyOnlyMode;
}

void TStationWindow::UpdateTotals() {
    const auto programmed = std::count_if(FRecords.begin(), FRecords.end(), UnitSucceeded);
    // A port that could not be opened held no unit: counted apart.
    const auto unavailable = std::count_if(FRecords.begin(), FRecords.end(),
                                           [](const TUnitRecord& r) { return r.PortUnavailable; });
    const auto units = static_cast<qint64>(FRecords.size()) - unavailable;
    FTotals->setText(QString(VerifyOnly() ? "Bench: %1 units, %2 match, %3 not"
                                          : "Bench: %1 units, %2 programmed, %3 failed")
                         .arg(units)
                         .arg(programmed)
                         .arg(units - programmed) +
                     (unavailable > 0 ? QString("; %1 ports unavailable").arg(unavailable)
                                      : QString()));
    const double hours = FBenchClock.isValid() ? FBenchClock.elapsed() / 3600000.0 : 0.0;
    FRate->setText(units > 0 && hours > 0
                       ? QString("%1 units per hour").arg(static_cast<double>(units) / hours, 0, 'f', 0)
                       : QString());
}
