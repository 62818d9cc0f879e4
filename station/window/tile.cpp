#include "station/window/tile.h"

#include "platform/comport.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

const QColor GoodColour(0x2e, 0x7d, 0x32);
constexpr int OutcomeMargin = 3;
constexpr int BarRedrawMs = 250;

QLabel* AddLabel(QVBoxLayout* layout, const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}

// Texts from the unit and the worker are bytes; the window shows them as Latin-1.
QString Text(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

const QColor& BadColour() {
    static const QColor colour(0xc6, 0x28, 0x28);
    return colour;
}

QString ResultWords(const TUnitRecord& record) {
    const std::string result = ResultName(record);
    if (result == "programmed")
        return "Programmed";
    if (result == "matches")
        return "Matches";
    if (result == "differs")
        return "Differs";
    if (result == "interrupted")
        return "Stopped";
    return "Failed";
}

const char* TPortTile::Tone(const TUnitRecord& record) {
    return UnitSucceeded(record) ? "good" : "bad";
}

TPortTile::TPortTile(const std::string& port, std::function<void()> cancel, QWidget* parent)
    : QFrame(parent), FPort(port), FCancel(std::move(cancel)) {
    setObjectName(Text("tile:" + port));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    QLabel* name = AddLabel(layout, "port", this);
    name->setText("<b>" + Text(port).toHtmlEscaped() + "</b>");
    FDescription = AddLabel(layout, "portDescription", this);
    FDescription->setText(Text(PortDescriptionText(DescribeComPort(port))));
    FStep = AddLabel(layout, "step", this);
    FStep->setText("Idle");
    FProgress = new QProgressBar(this);
    FProgress->setObjectName("progress");
    FProgress->setRange(0, 100);
    FProgress->setValue(0);
    layout->addWidget(FProgress);
    FBarTimer.setSingleShot(true);
    FBarTimer.setInterval(BarRedrawMs);
    connect(&FBarTimer, &QTimer::timeout, this, [this] { ShowPercent(); });
    FDetail = AddLabel(layout, "detail", this);

    FPromptBox = new QWidget(this);
    FPromptBox->setObjectName("resetPrompt");
    auto* promptLayout = new QHBoxLayout(FPromptBox);
    promptLayout->setContentsMargins(0, 0, 0, 0);
    FPromptText = new QLabel(FPromptBox);
    FPromptText->setObjectName("resetPromptText");
    QFont bold = FPromptText->font();
    bold.setBold(true);
    FPromptText->setFont(bold);
    FCancelButton = new QPushButton("Cancel", FPromptBox);
    FCancelButton->setObjectName("cancelPort");
    FCancelButton->setAutoDefault(false);
    promptLayout->addWidget(FPromptText, 1);
    promptLayout->addWidget(FCancelButton);
    FPromptBox->hide();
    layout->addWidget(FPromptBox);
    connect(FCancelButton, &QPushButton::clicked, this, [this] {
        FCancelButton->setEnabled(false);
        if (FCancel)
            FCancel();
    });

    FOutcome = AddLabel(layout, "outcome", this);
    FOutcome->setMargin(OutcomeMargin);
    SetOutcome("No unit yet", "neutral");
    FCounts = AddLabel(layout, "counts", this);
    FLastUnit = AddLabel(layout, "lastUnit", this);
    ShowCounts();
    layout->addStretch(1);
}

void TPortTile::Started() {
    FStep->setText("Starting...");
    FPercent = 0;
    FProgress->setValue(0);
    FDetail->clear();
    FPromptBox->hide();
}

void TPortTile::Caption(const std::string& text) {
    FPromptBox->hide();
    // Each step has its own progress.
    if (FStep->text() != Text(text)) {
        FPercent = 0;
        FProgress->setValue(0);
    }
    FStep->setText(Text(text));
}

void TPortTile::Bar(int min, int max, int position) {
    if (max <= min)
        return;
    // Drawn a few times a second at most: a bar redrawn for every block would cost the
    // window more than the run costs its worker.
    FPercent = std::clamp(static_cast<int>(100LL * (position - min) / (max - min)), 0, 100);
    if (!FBarTimer.isActive())
        FBarTimer.start();
}

void TPortTile::ShowPercent() {
    if (FPercent != FProgress->value())
        FProgress->setValue(FPercent);
}

void TPortTile::Line(const std::string& text) {
    FDetail->setText(Text(text));
}

void TPortTile::Prompt(const std::string& text) {
    FPromptText->setText(Text(text));
    FCancelButton->setEnabled(true);
    FPromptBox->show();
}

void TPortTile::Done(const TUnitRecord& record) {
    ShowPercent();
    FPromptBox->hide();
    FStep->setText("Done");
    (UnitSucceeded(record) ? FProgrammed : FFailed) += 1;
    FVerifyOnly = record.VerifyOnly;
    SetOutcome(ResultWords(record) + ": " + Text(OutcomeShown(record)), Tone(record));
    FOutcome->setProperty("result", QString::fromStdString(ResultName(record)));
    FLastUnit->setText("Last unit: " + QDateTime::currentDateTime().toString("HH:mm:ss") + " (" +
                       QString::number(record.Seconds, 'f', 1) + " s)");
    ShowCounts();
}

void TPortTile::Idle(const std::string& text) {
    FPromptBox->hide();
    FStep->setText(Text(text));
}

void TPortTile::SetOutcome(const QString& text, const char* tone) {
    FOutcome->setText(text);
    FOutcome->setProperty("tone", tone);
    // A palette rather than a style sheet: style sheets make every repaint of the tile dearer.
    const bool neutral = std::strcmp(tone, "neutral") == 0;
    QPalette colours = palette();
    if (!neutral) {
        colours.setColor(QPalette::Window, std::strcmp(tone, "good") == 0 ? GoodColour : BadColour());
        colours.setColor(QPalette::WindowText, Qt::white);
    }
    FOutcome->setPalette(colours);
    FOutcome->setAutoFillBackground(!neutral);
}

void TPortTile::ShowCounts() {
    FCounts->setText(QString(FVerifyOnly ? "%1 match, %2 not" : "%1 programmed, %2 failed")
                         .arg(FProgrammed)
                         .arg(FFailed));
}
