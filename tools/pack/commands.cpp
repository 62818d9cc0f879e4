#include "tools/pack/commands.h"

#include "image/image.h"
#include "package/layout.h"
#include "package/release_file.h"
#include "package/storeexe.h"
#include "tools/pack/manifest.h"
#include "tools/pack/output_file.h"
#include "tools/pack/serial_words.h"
#include "tools/pack/stored_files.h"

#include <QBuffer>
#include <QByteArray>
#include <QCommandLineParser>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>

namespace {

namespace L = PackageLayout;

// Positional arguments and options with a value ("-o FILE", "--image=FILE"), in any order;
// each option at most once.
struct TCommandLine {
    std::vector<std::string> Positional;
    std::map<std::string, std::string> Options;
    std::set<std::string> Flags; // options without a value that were given
};

TCommandLine ParseCommandLine(const TArguments& args, const std::vector<std::string>& options,
                              const std::vector<std::string>& flags = {}) {
    QCommandLineParser parser;
    std::vector<std::pair<std::string, QCommandLineOption>> knownFlags;
    for (const std::string& flag : flags) {
        knownFlags.emplace_back(flag, QCommandLineOption(QString::fromStdString(flag.substr(2))));
        parser.addOption(knownFlags.back().second);
    }
    std::vector<std::pair<std::string, QCommandLineOption>> known;
    for (const std::string& option : options) {
        const std::string name = option.substr(option.find_first_not_of('-'));
        known.emplace_back(option, QCommandLineOption(QString::fromStdString(name), {}, "FILE"));
        parser.addOption(known.back().second);
    }
    ParseArguments(parser, args);
    TCommandLine line;
    line.Positional = PositionalArguments(parser);
    for (const auto& [name, option] : known) {
        const TArguments values = OptionValues(parser, option);
        if (values.size() > 1)
            throw EUsageError("option " + name + " given twice");
        if (!values.empty())
            line.Options[name] = values.front();
    }
    for (const auto& [name, flag] : knownFlags)
        if (parser.isSet(flag))
            line.Flags.insert(name);
    return line;
}

void ExpectPositional(const TCommandLine& line, std::size_t count, const char* what) {
    if (line.Positional.size() != count)
        throw EUsageError(std::string("expected ") + what);
}

const std::string& RequiredOption(const TCommandLine& line, const std::string& option) {
    const auto found = line.Options.find(option);
    if (found == line.Options.end())
        throw EUsageError("missing " + option + " FILE");
    return found->second;
}

// The checks of the program's own start-up, in its order.
void ValidateLikeStartUp(const std::vector<std::uint8_t>& block) {
    const TExeProgrammingInfo info(ValidateStoredData(block.data()));
    info.CheckVersion();
}

std::string WithFile(const std::string& file, const Exception& e) {
    return file + ": " + e.Message();
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Stored texts are Latin-1; the terminal wants UTF-8.
std::string Printable(const std::string& latin1) {
    return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()))
        .toUtf8()
        .toStdString();
}

std::string DescribeIcon(const std::uint8_t* payload) {
    const std::uint8_t* slot = payload + L::LogoSlot;
    if (StoredIconLength(slot, L::LogoSlotSize) == 0)
        return "none";
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(slot),
                                               static_cast<qsizetype>(L::LogoSlotSize));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    std::string sizes;
    do {
        QImage image;
        if (!reader.read(&image))
            return "unreadable (" + reader.errorString().toStdString() + ")";
        sizes += (sizes.empty() ? "" : ", ") + std::to_string(image.width()) + "x" +
                 std::to_string(image.height());
    } while (reader.jumpToNextImage());
    return "Windows icon, " + std::to_string(StoredIconLength(slot, L::LogoSlotSize)) + " bytes, " +
           sizes;
}

std::string DescribePicture(const TExeProgrammingInfo& info, const std::uint8_t* payload) {
    const std::uint8_t type = info.PictureType();
    if (type != L::PictureBitmap && type != L::PictureJpeg)
        return "type " + std::to_string(type) + " (Image type not supported)";
    const std::size_t length =
        StoredPictureLength(type, payload + L::PictureSlot, L::PictureSlotSize);
    if (length == 0)
        return "none";
    std::string kind = type == L::PictureJpeg ? "JPEG" : "Windows bitmap";
    try {
        QImage picture;
        info.LoadPicture(picture);
        return kind + " (type " + std::to_string(type) + "), " + std::to_string(length) +
               " bytes, " + std::to_string(picture.width()) + "x" +
               std::to_string(picture.height());
    } catch (const Exception& e) {
        return kind + " (type " + std::to_string(type) + "), unreadable (" + e.Message() + ")";
    }
}

std::vector<std::uint8_t> SlotPart(const std::uint8_t* slot, std::size_t length) {
    return {slot, slot + length};
}

// One field of a package as show prints it: a row of text, and a member of the JSON object.
struct TShownField {
    std::string Label;
    QString Key;
    std::string Text;
    QJsonValue Json;
};

std::string FormatImageMap(const std::vector<TAddressRange>& map) {
    std::string text;
    for (const TAddressRange& range : map)
        text += (text.empty() ? "" : ", ") + FormatRange(range);
    return text.empty() ? "empty (every byte is the fill)" : text;
}

QJsonArray ImageMapJson(const std::vector<TAddressRange>& map) {
    QJsonArray ranges;
    for (const TAddressRange& range : map)
        ranges.append(QJsonObject{{"first", qint64(range.First)}, {"last", qint64(range.Last)}});
    return ranges;
}

std::vector<TShownField> PackageFields(const std::vector<std::uint8_t>& block) {
    const std::uint8_t* payload = block.data() + L::PayloadOffset;
    const TExeProgrammingInfo info(payload);
    std::vector<TShownField> fields;
    auto text = [&fields](const char* label, const char* key, const std::string& value) {
        fields.push_back({label, key, value, QString::fromStdString(value)});
    };
    auto number = [&fields](const char* label, const char* key, std::uint32_t value,
                            const std::string& shown) {
        fields.push_back({label, key, shown, qint64(value)});
    };
    number("Structure version", "structure_version", info.StructureVersion(),
           std::to_string(info.StructureVersion()));
    text("Title", "title", Printable(info.ImageTitle()));
    text("Model", "model", Printable(info.ModelCode()));
    number("Flash start", "flash_start", info.FlashStart(), Hex(info.FlashStart(), 8));
    number("Flash length", "flash_length", info.FlashLength(), Hex(info.FlashLength(), 8));
    number("Block size", "block_size", info.FlashBlockSize(), Hex(info.FlashBlockSize(), 8));
    number("Check seed", "check_seed", info.FlashCheckSeed(), Hex(info.FlashCheckSeed(), 4));
    number("Verification", "verification", info.FlashVerification(),
           std::to_string(info.FlashVerification()));
    text("Connect serial", "connect_serial",
         FormatSerialSettings(DecodeComSettings(info.ComConnectRecord())));
    text("Program serial", "program_serial",
         FormatSerialSettings(DecodeComSettings(info.ComProgramRecord())));
    text("Boot connect", "boot_connect", Printable(info.BootConnect()));
    text("User connect", "user_connect", Printable(info.UserConnect()));
    text("Connect response", "connect_response", Printable(info.ConnectResponse()));
    number("Image length", "image_length", info.ImageLength(),
           std::to_string(info.ImageLength()) + " bytes");
    // A damaged package may claim more than its slot: what the slot holds is shown.
    const std::vector<std::uint8_t> image =
        SlotPart(info.ImageData(), std::min<std::size_t>(info.ImageLength(), L::ImageSlotSize));
    text("Image SHA-256", "image_sha256", ImageSha256(image));
    const std::vector<TAddressRange> map = ImageMap(image, info.FlashStart());
    fields.push_back({"Image map", "image_map", FormatImageMap(map), ImageMapJson(map)});
    text("Icon", "icon", DescribeIcon(payload));
    text("Picture", "picture", DescribePicture(info, payload));
    std::vector<std::string> lines;
    info.GetWizardText(lines);
    QJsonArray lineArray;
    std::string shownLines = std::to_string(lines.size()) + " lines";
    for (const std::string& line : lines) {
        lineArray.append(QString::fromStdString(Printable(line)));
        shownLines += "\n  | " + Printable(line);
    }
    fields.push_back({"Instructions", "instructions", shownLines, lineArray});
    return fields;
}

void PrintFields(const std::vector<TShownField>& fields, std::ostream& out) {
    for (const TShownField& field : fields)
        out << field.Label << std::string(18 - field.Label.size(), ' ') << field.Text << '\n';
}

void PrintJson(const std::vector<TShownField>& fields, std::ostream& out) {
    QJsonObject object;
    for (const TShownField& field : fields)
        object.insert(field.Key, field.Json);
    out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n';
}

} // namespace

int BuildCommand(const TArguments& args, std::ostream& out, std::ostream& err) {
    const TCommandLine line = ParseCommandLine(args, {"-o"});
    ExpectPositional(line, 1, "one MANIFEST");
    const std::string& output = RequiredOption(line, "-o");
    const TManifest manifest = ReadManifest(line.Positional[0]);
    for (const std::string& warning : manifest.Warnings)
        err << "daltoven-pack: warning: " << warning << '\n';
    CheckOutputIsNoInput(output, manifest.InputFiles);
    const std::vector<std::uint8_t> block = AssemblePackage(manifest.Contents);
    ValidateLikeStartUp(block);
    WriteFileReplacing(output, block, NewFileMode());
    out << output << ": package built (" << manifest.Contents.Image.size() << "-byte image)\n";
    for (const std::string& line : DescribePlacedImage(manifest.Image))
        out << "  " << line << '\n';
    return ExitOk;
}

int StampCommand(const TArguments& args, std::ostream& out, std::ostream&) {
    const TCommandLine line = ParseCommandLine(args, {"-o"});
    ExpectPositional(line, 2, "PROGRAM and PACKAGE");
    const std::string& program = line.Positional[0];
    const std::string& package = line.Positional[1];
    const std::string& output = RequiredOption(line, "-o");

    std::vector<std::uint8_t> bytes = ReadWholeFile(program);
    const std::vector<std::size_t> locators = FindLocators(bytes);
    if (locators.empty())
        throw Exception(program + ": no package block (the locator does not occur)");
    if (locators.size() > 1)
        throw Exception(program + ": more than one package block (the locator occurs twice)");
    if (bytes.size() - locators.front() < L::BlockSize)
        throw Exception(program + ": the package block is truncated");

    const std::vector<std::uint8_t> block = ReadPackageBlockFromFile(package);
    try {
        ValidateLikeStartUp(block);
    } catch (const Exception& e) {
        throw Exception(WithFile(package, e));
    }
    CheckOutputIsNoInput(output, {program, package});
    const mode_t mode = FileMode(program);
    std::copy(block.begin(), block.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(locators.front()));
    // The release must still show exactly one block, or it could never be stamped or read again.
    if (FindLocators(bytes).size() != 1)
        throw Exception(package + ": its contents hold the package locator again");
    WriteFileReplacing(output, bytes, mode);
    out << output << ": " << program << " with the package of " << package << '\n';
    return ExitOk;
}

int ShowCommand(const TArguments& args, std::ostream& out, std::ostream& err) {
    const TCommandLine line = ParseCommandLine(args, {}, {"--json"});
    ExpectPositional(line, 1, "one FILE");
    const std::string& file = line.Positional[0];
    const std::vector<std::uint8_t> block = ReadPackageBlockFromFile(file);
    std::vector<TShownField> fields = PackageFields(block);
    fields.insert(fields.begin(), {"File", "file", file, QString::fromStdString(file)});
    std::string verdict = "valid";
    try {
        ValidateLikeStartUp(block);
    } catch (const Exception& e) {
        verdict = e.Message();
        err << "daltoven-pack: " << WithFile(file, e) << '\n';
    }
    fields.push_back({"Verdict", "verdict", verdict, QString::fromStdString(verdict)});
    if (line.Flags.count("--json"))
        PrintJson(fields, out);
    else
        PrintFields(fields, out);
    return verdict == "valid" ? ExitOk : ExitFailed;
}

int ExtractCommand(const TArguments& args, std::ostream& out, std::ostream&) {
    const TCommandLine line =
        ParseCommandLine(args, {"--image", "--icon", "--picture", "--instructions"});
    ExpectPositional(line, 1, "one FILE");
    if (line.Options.empty())
        throw EUsageError("nothing to extract: give --image, --icon, --picture or --instructions");
    const std::string& file = line.Positional[0];
    const std::vector<std::uint8_t> block = ReadPackageBlockFromFile(file);
    try {
        ValidateLikeStartUp(block);
    } catch (const Exception& e) {
        throw Exception(WithFile(file, e));
    }
    const std::uint8_t* payload = block.data() + L::PayloadOffset;
    const TExeProgrammingInfo info(payload);

    // Every part is taken out first, so that a missing part writes nothing at all.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> parts;
    for (const auto& [option, output] : line.Options) {
        std::vector<std::uint8_t> bytes;
        if (option == "--image") {
            bytes = SlotPart(info.ImageData(), info.ImageLength());
        } else if (option == "--icon") {
            bytes = SlotPart(payload + L::LogoSlot,
                             StoredIconLength(payload + L::LogoSlot, L::LogoSlotSize));
        } else if (option == "--picture") {
            bytes = SlotPart(payload + L::PictureSlot,
                             StoredPictureLength(info.PictureType(), payload + L::PictureSlot,
                                                 L::PictureSlotSize));
        } else {
            const std::string text =
                TExeProgrammingInfo::ReadFixedString(payload + L::WizardText, L::WizardTextSize);
            bytes.assign(text.begin(), text.end());
        }
        if (bytes.empty())
            throw Exception(file + ": " + option.substr(2) + ": none stored");
        CheckOutputIsNoInput(output, {file});
        parts.emplace_back(output, std::move(bytes));
    }
    for (const auto& [output, bytes] : parts) {
        WriteFileReplacing(output, bytes, NewFileMode());
        out << output << ": " << bytes.size() << " bytes\n";
    }
    return ExitOk;
}
