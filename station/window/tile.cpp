/*
 * A framed widget that shows one station port's run as the engine reports it: what the port is,
 * the current step, progress, a detail line, a reset prompt with its own Cancel, a coloured
 * outcome, the port's totals and the time of its last unit. Started opens a unit, Caption, Bar,
 * Line, Prompt, BootMethod and Advice follow as events arrive, Done closes it, and Idle sets the
 * step between units. Bar only stores a percent in FPercent, and a single-shot timer draws it
 * later. The run's lines and advice collected during a unit end up as tooltips and are cleared at
 * the next Started.
 */
#include "station/window/tile.h"

#include "platform/comport.h"
#include "target/run.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

// Green background of a successful outcome; SetOutcome puts white text over every non-neutral
// colour.
const QColor GoodColour(0x2e, 0x7d, 0x32);
// Grey: the port could not be opened; no unit was reached.
const QColor UnavailableColour(0x61, 0x61, 0x61);
constexpr int OutcomeMargin = 3;
// A burst of Bar calls waits this long for its redraw, so two redraws of the bar are at least this
// far apart.
constexpr int BarRedrawMs = 250;

// Appends a word-wrapped label to the bottom of the layout, so the order of these calls is the
// order of the labels on the tile.
QLabel* AddLabel(QVBoxLayout* layout, const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}

// Texts from the unit and the worker are bytes; the window shows them as Latin-1.
QString Text(const std::string& text) {
    // Latin-1 maps each byte to one character, so no byte is dropped or replaced, as UTF-8
    // decoding would do with invalid sequences.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

const QColor& BadColour() {
    // A function-local static is built on first use, so any caller gets it whatever the order of
    // static initialisation.
    static const QColor colour(0xc6, 0x28, 0x28);
    return colour;
}

// PortUnavailable is tested before the result name, so a port that never opened reads Unavailable;
// any name not listed here, an unknown one included, reads Failed.
QString ResultWords(const TUnitRecord& record) {
    if (record.PortUnavailable)
        return "Unavailable";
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

// An unavailable port is neither success nor failure, so it is tested before UnitSucceeded.
const char* TPortTile::Tone(const TUnitRecord& record) {
    if (record.PortUnavailable)
        return "unavailable";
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
    // Hidden while there is no progress to show, without the tile jumping.
    QSizePolicy keep = FProgress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    FProgress->setSizePolicy(keep);
    FProgress->hide();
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
    // The button disables itself so a second click while the prompt is still shown does not cancel
    // twice; Prompt enables it again. An empty cancel function does nothing.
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

// Clears what belonged to the previous unit (progress, detail, prompt, collected lines and advice,
// tooltips); the counts and the last-unit time stay.
void TPortTile::Started() {
    FStep->setText("Starting...");
    HideProgress();
    FDetail->clear();
    FPromptBox->hide();
    FRunLines.clear();
    FAdvice.clear();
    FStep->setToolTip({});
    FOutcome->setToolTip({});
    SetOutcome("Unit in progress", "neutral");
}

void TPortTile::Caption(const std::string& text) {
    FPromptBox->hide();
    // Each step has its own progress, shown once the step reports some.
    if (FStep->text() != Text(text))
        HideProgress();
    FStep->setText(Text(text));
}

void TPortTile::Bar(int min, int max, int position) {
    // A range of one is a step that has begun or ended (contact made), not progress.
    if (max - min <= 1)
        return;
    // Drawn a few times a second at most: a bar redrawn for every block would cost the
    // window more than the run costs its worker.
    FPercent = std::clamp(static_cast<int>(100LL * (position - min) / (max - min)), 0, 100);
    // Only the latest percent is kept: while the timer runs, further calls just overwrite FPercent
    // and the timeout draws it. E.g. min 0, max 200, position 50 gives 100 * 50 / 200 = 25; the
    // product is taken in 64 bits so large positions cannot overflow int, and positions outside
    // the range clamp to 0 or 100.
    if (!FBarTimer.isActive())
        FBarTimer.start();
}

void TPortTile::ShowPercent() {
    FProgress->show();
    if (FPercent != FProgress->value())
        FProgress->setValue(FPercent);
}

// The timer stops first: a pending timeout would otherwise show the bar again after it was hidden.
void TPortTile::HideProgress() {
    FBarTimer.stop();
    FPercent = 0;
    FProgress->setValue(0);
    FProgress->hide();
}

// Rebuilds the whole tooltip on each line, so it holds every line since Started, one per row.
void TPortTile::Line(const std::string& text) {
    FRunLines << Text(text);
    FStep->setToolTip(FRunLines.join('\n'));
}

// The prompt stays until Caption, Started, Done or Idle hides it.
void TPortTile::Prompt(const std::string& text) {
    FPromptText->setText(Text(text));
    FCancelButton->setEnabled(true);
    FPromptBox->show();
}

void TPortTile::BootMethod(bool tried) {
    FDetail->setText(tried ? "The user method failed: trying the boot method"
                           : "The user method failed; the boot method is not chosen");
}

// Collected only; Done shows the advice as the outcome's tooltip.
void TPortTile::Advice(const std::string& text) {
    FAdvice << Text(text);
}

void TPortTile::Notice(const QString& text) {
    FDetail->setText(text);
}

// A unit whose port could not be opened is shown but not added to FUnits, so it never enters the
// counts.
void TPortTile::Done(const TUnitRecord& record) {
    HideProgress();
    FPromptBox->hide();
    // What led here is over: only the outcome speaks now, and where the unit refused a block.
    FDetail->setText(record.FailedAddress ? "The unit refused the block at flash address " +
                                                Text(FlashAddressText(*record.FailedAddress))
                                          : QString());
    FStep->setText(record.PortUnavailable ? "Port unavailable" : "Done");
    if (!record.PortUnavailable)
        FUnits.push_back(record);
    SetOutcome(ResultWords(record) + ": " + Text(record.Message), Tone(record));
    FOutcome->setProperty("result", QString::fromStdString(ResultName(record)));
    FOutcome->setToolTip(FAdvice.join('\n'));
    // Local time of the call; the duration is rounded to one decimal, e.g. 12.34 s reads 12.3 s.
    FLastUnit->setText("Last unit: " + QDateTime::currentDateTime().toString("HH:mm:ss") + " (" +
                       QString::number(record.Seconds, 'f', 1) + " s)");
    ShowCounts();
}

void TPortTile::Idle(const std::string& text) {
    FPromptBox->hide();
    HideProgress();
    FStep->setText(Text(text));
}

// Any tone other than neutral, good or unavailable gets the bad colour.
void TPortTile::SetOutcome(const QString& text, const char* tone) {
    FOutcome->setText(text);
    FOutcome->setProperty("tone", tone);
    // A palette rather than a style sheet: style sheets make every repaint of the tile dearer.
    const bool neutral = std::strcmp(tone, "neutral") == 0;
    QPalette colours = palette();
    if (!neutral) {
        const bool good = std::strcmp(tone, "good") == 0;
        const bool away = std::strcmp(tone, "unavailable") == 0;
        colours.setColor(QPalette::Window, good ? GoodColour : away ? UnavailableColour : BadColour());
        colours.setColor(QPalette::WindowText, Qt::white);
    }
    FOutcome->setPalette(colours);
    // A neutral outcome fills no background of its own, so it shows the tile's.
    FOutcome->setAutoFillBackground(!neutral);
}

void TPortTile::ShowCounts() {
    // Whether the totals are for verify-only runs follows the latest unit alone.
    const bool verifyOnly = !FUnits.empty() && FUnits.back().VerifyOnly;
    FCounts->setText(Text(UnitTotals(FUnits, verifyOnly)));
}
