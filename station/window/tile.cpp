#include "station/window/tile.h"

#include "platform/comport.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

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

QString ResultWords(const TUnitRecord& record) {
    const std::string result = ResultName(record);
    if (result == "programmed")
        return "Programmed";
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
    setStyleSheet("QLabel#outcome[tone=\"good\"] { color: white; background: #2e7d32; padding: 3px; }"
                  "QLabel#outcome[tone=\"bad\"] { color: white; background: #c62828; padding: 3px; }"
                  "QLabel#outcome[tone=\"neutral\"] { padding: 3px; }"
                  "QLabel#resetPromptText { font-weight: bold; }");
    auto* layout = new QVBoxLayout(this);
    QLabel* name = AddLabel(layout, "port", this);
    name->setText("<b>" + Text(port).toHtmlEscaped() + "</b>");
    FDescription = AddLabel(layout, "portDescription", this);
    FDescription->setText(Text(PortDescriptionText(DescribeComPort(port))));
    FStep = AddLabel(layout, "step", this);
    FStep->setText("Idle");
    FProgress = new QProgressBar(this);
    FProgress->setObjectName("progress");
    FProgress->setValue(0);
    layout->addWidget(FProgress);
    FDetail = AddLabel(layout, "detail", this);

    FPromptBox = new QWidget(this);
    FPromptBox->setObjectName("resetPrompt");
    auto* promptLayout = new QHBoxLayout(FPromptBox);
    promptLayout->setContentsMargins(0, 0, 0, 0);
    FPromptText = new QLabel(FPromptBox);
    FPromptText->setObjectName("resetPromptText");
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
    SetOutcome("No unit yet", "neutral");
    FCounts = AddLabel(layout, "counts", this);
    FLastUnit = AddLabel(layout, "lastUnit", this);
    ShowCounts();
    layout->addStretch(1);
}

void TPortTile::Started() {
    FStep->setText("Starting...");
    FProgress->setRange(0, 100);
    FProgress->setValue(0);
    FDetail->clear();
    FPromptBox->hide();
}

void TPortTile::Caption(const std::string& text) {
    FPromptBox->hide();
    FStep->setText(Text(text));
}

void TPortTile::Bar(int min, int max, int position) {
    if (max <= min)
        return;
    FProgress->setRange(min, max);
    FProgress->setValue(position);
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
    FPromptBox->hide();
    FStep->setText("Done");
    (UnitSucceeded(record) ? FProgrammed : FFailed) += 1;
    SetOutcome(ResultWords(record) + ": " + Text(record.Message), Tone(record));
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
    // A changed property takes its style only when the style is applied again.
    FOutcome->style()->unpolish(FOutcome);
    FOutcome->style()->polish(FOutcome);
}

void TPortTile::ShowCounts() {
    FCounts->setText(QString("%1 programmed, %2 failed").arg(FProgrammed).arg(FFailed));
}
