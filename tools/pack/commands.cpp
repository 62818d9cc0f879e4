/*
 * Carries out the four commands of daltoven-pack: build assembles a package block from a manifest,
 * stamp writes a copy of a program with its package block replaced, show prints a block's fields,
 * and extract writes stored parts to files. Each command first turns its arguments into a
 * TCommandLine through ParseCommandLine and checks how many positional arguments it got. Blocks
 * pass ValidateLikeStartUp before a command writes anything. Outputs go through TFileReplacement,
 * Write before Commit, after RefuseOutputsThatAreInputs has compared them with the inputs. Show
 * gathers TShownField rows from PackageFields and prints them as aligned text or as one JSON
 * object.
 */
#include "tools/pack/commands.h"

#include "image/image.h"
#include "package/layout.h"
#include "package/release_file.h"
#include "package/storeexe.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
#include "tools/pack/manifest.h"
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
    // Kept in the order they were given.
    std::vector<std::string> Positional;
    // Keyed by the option as spelled in the caller's list, such as "-o" or "--image", not by the
    // dash-less name handed to the parser.
    std::map<std::string, std::string> Options;
    std::set<std::string> Flags; // options without a value that were given
};

// Flags are registered without their first two characters, and options without all their leading
// dashes, so "-o" becomes "o" and "--image" becomes "image". Options take a value named FILE.
// After parsing, each result is stored under the caller's spelling, so callers look up "-o" and
// "--json" exactly as they passed them.
TCommandLine ParseCommandLine(const TArguments& args, const std::vector<std::string>& options,
                              const std::vector<std::string>& flags = {}) {
    QCommandLineParser parser;
    std::vector<std::pair<std::string, QCommandLineOption>> knownFlags;
    for (const std::string& flag : flags) {
        // substr(2) expects every flag to be spelled with two dashes, as "--json" is.
        knownFlags.emplace_back(flag, QCommandLineOption(QString::fromStdString(flag.substr(2))));
        parser.addOption(knownFlags.back().second);
    }
    std::vector<std::pair<std::string, QCommandLineOption>> known;
    for (const std::string& option : options) {
        const std::string name = option.substr(option.find_first_not_of('-'));
        // The pair keeps the caller's spelling beside the option, for the lookup key and for the
        // "given twice" message.
        known.emplace_back(option, QCommandLineOption(QString::fromStdString(name), {}, "FILE"));
        parser.addOption(known.back().second);
    }
    ParseArguments(parser, args);
    TCommandLine line;
    line.Positional = PositionalArguments(parser);
    for (const auto& [name, option] : known) {
        const TArguments values = OptionValues(parser, option);
        // "--image=a --image=b" yields two values and is refused rather than letting the last one
        // win.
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

// The count must match exactly: too few and too many both raise EUsageError, as in "expected one
// MANIFEST".
void ExpectPositional(const TCommandLine& line, std::size_t count, const char* what) {
    if (line.Positional.size() != count)
        throw EUsageError(std::string("expected ") + what);
}

// Returns a reference into line.Options, so it stays valid only while line does.
const std::string& RequiredOption(const TCommandLine& line, const std::string& option) {
    const auto found = line.Options.find(option);
    if (found == line.Options.end())
        throw EUsageError("missing " + option + " FILE");
    return found->second;
}

// The checks of the program's own start-up, in its order.
void ValidateLikeStartUp(const std::vector<std::uint8_t>& block) {
    // Unlike PackageFields and PrintWarnings, which start at L::PayloadOffset, this passes the
    // block from its first byte. ValidateStoredData's result then feeds the info whose CheckUsable
    // runs second.
    const TExeProgrammingInfo info(ValidateStoredData(block.data()));
    info.CheckUsable();
}

std::string WithFile(const std::string& file, const Exception& e) {
    return file + ": " + e.Message();
}

// Zero-padded upper-case hex of the given width: Hex(0x1F, 4) gives "0x001F". Sixteen chars hold
// "0x", eight digits and the terminator.
std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Stored texts are Latin-1; the terminal wants UTF-8.
std::string Printable(const std::string& latin1) {
    // Each Latin-1 byte becomes the code point of the same value, so 0xE9 turns into the two UTF-8
    // bytes of é.
    return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()))
        .toUtf8()
        .toStdString();
}

// Returns "none" when StoredIconLength finds no icon. Otherwise it decodes the slot as ICO and
// lists the size of every image in it, as in "Windows icon, N bytes, 16x16, 32x32".
std::string DescribeIcon(const std::uint8_t* payload) {
    const std::uint8_t* slot = payload + L::LogoSlot;
    if (StoredIconLength(slot, L::LogoSlotSize) == 0)
        return "none";
    // fromRawData wraps the slot without copying, so the slot must outlive the buffer and reader.
    // It does, since all three live only in this call.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(slot),
                                               static_cast<qsizetype>(L::LogoSlotSize));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    std::string sizes;
    // do-while reads the first image even from a single-image icon; jumpToNextImage returns false
    // after the last one.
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

// An unknown picture type is reported before any length is worked out from it.
std::string DescribePicture(const TExeProgrammingInfo& info, const std::uint8_t* payload) {
    const std::uint8_t type = info.PictureType();
    if (type != L::PictureBitmap && type != L::PictureJpeg)
        return "type " + std::to_string(type) + " (Image type not supported)";
    const std::size_t length =
        StoredPictureLength(type, payload + L::PictureSlot, L::PictureSlotSize);
    if (length == 0)
        return "none";
    std::string kind = type == L::PictureJpeg ? "JPEG" : "Windows bitmap";
    // A LoadPicture failure becomes text instead of propagating, so show still prints every other
    // field.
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

// Copies exactly length bytes from slot; the caller keeps length within the slot.
std::vector<std::uint8_t> SlotPart(const std::uint8_t* slot, std::size_t length) {
    return {slot, slot + length};
}

// One field of a package as show prints it: a row of text, and a member of the JSON object.
struct TShownField {
    // An empty label leaves the field out of the text rows.
    std::string Label;
    // An empty key leaves the field out of the JSON object.
    QString Key;
    std::string Text;
    QJsonValue Json;
};

// Joins the ranges with ", " through FormatRange. An empty map means no byte of the image differs
// from 0xFF.
std::string FormatImageMap(const std::vector<TAddressRange>& map) {
    std::string text;
    for (const TAddressRange& range : map)
        text += (text.empty() ? "" : ", ") + FormatRange(range);
    return text.empty() ? "empty (every byte is 0xFF)" : text;
}

// Each range becomes an object of two numbers, so 0x100..0x1FF gives {"first":256,"last":511}.
QJsonArray ImageMapJson(const std::vector<TAddressRange>& map) {
    QJsonArray ranges;
    for (const TAddressRange& range : map)
        ranges.append(QJsonObject{{"first", qint64(range.First)}, {"last", qint64(range.Last)}});
    return ranges;
}

// Builds the rows in print order from the payload at L::PayloadOffset. The text lambda stores the
// same string as text and JSON. The number lambda stores the raw value as JSON and a formatted
// text, so a flash start of 0x20000 shows as "0x00020000" but appears in JSON as 131072.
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
    const std::string reset = info.ResetSequence();
    // An empty reset sequence shows as "none" and as JSON null, not as an empty string.
    fields.push_back({"Reset sequence", "reset_sequence", reset.empty() ? "none" : Printable(reset),
                      reset.empty() ? QJsonValue() : QString::fromStdString(Printable(reset))});
    number("Image length", "image_length", info.ImageLength(),
           std::to_string(info.ImageLength()) + " bytes");
    // A damaged package may claim more than its slot: what the slot holds is shown.
    const std::vector<std::uint8_t> image =
        SlotPart(info.ImageData(), std::min<std::size_t>(info.ImageLength(), L::ImageSlotSize));
    // Hashes the slot-bounded copy, so it covers what the slot holds rather than the claimed
    // length.
    text("Image SHA-256", "image_sha256", ImageSha256(image));
    // Addresses in the map count from the flash start, because the image is stored from there.
    const std::vector<TAddressRange> map = ImageMap(image, info.FlashStart());
    fields.push_back({"Image map", "image_map", FormatImageMap(map), ImageMapJson(map)});
    // The build's fill is not stored in the package: the map cannot tell it from data.
    text("Image map of", "image_map_of",
         "the bytes other than 0xFF (erased flash); the package does not record the build's "
         "fill, so a fill other than 0xFF shows as data");
    text("Icon", "icon", DescribeIcon(payload));
    text("Picture", "picture", DescribePicture(info, payload));
    std::vector<std::string> lines;
    // Each line is printed indented under the count, as in "2 lines", then "  | first", then "  |
    // second".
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

// Pads every label to a column of 18 characters; the longest label here, "Structure version", has
// 17.
void PrintFields(const std::vector<TShownField>& fields, std::ostream& out) {
    for (const TShownField& field : fields)
        if (!field.Label.empty())
            out << field.Label << std::string(18 - field.Label.size(), ' ') << field.Text << '\n';
}

// Rows with an empty key, such as the Warning rows from ShowCommand, are skipped. Compact output
// keeps the object on a single line.
void PrintJson(const std::vector<TShownField>& fields, std::ostream& out) {
    QJsonObject object;
    for (const TShownField& field : fields)
        if (!field.Key.isEmpty())
            object.insert(field.Key, field.Json);
    out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n';
}

// The part an extract option names; empty when none is stored.
std::vector<std::uint8_t> StoredPart(const std::string& option, const TExeProgrammingInfo& info,
                                     const std::uint8_t* payload) {
    if (option == "--image")
        return SlotPart(info.ImageData(), info.ImageLength());
    if (option == "--icon")
        return SlotPart(payload + L::LogoSlot,
                        StoredIconLength(payload + L::LogoSlot, L::LogoSlotSize));
    if (option == "--picture")
        return SlotPart(payload + L::PictureSlot,
                        StoredPictureLength(info.PictureType(), payload + L::PictureSlot,
                                            L::PictureSlotSize));
    // Any other option gives the wizard text, read as a fixed string of at most L::WizardTextSize
    // bytes. ExtractCommand passes only "--instructions" here.
    const std::string text =
        TExeProgrammingInfo::ReadFixedString(payload + L::WizardText, L::WizardTextSize);
    return {text.begin(), text.end()};
}

// Reads the same settings as show, from L::PayloadOffset, and prints one prefixed line per
// warning, tagged with the file it came from.
void PrintWarnings(const std::vector<std::uint8_t>& block, const std::string& file,
                   std::ostream& err) {
    const TExeProgrammingInfo info(block.data() + L::PayloadOffset);
    for (const std::string& warning : info.SettingsWarnings())
        err << "daltoven-pack: warning: " << file << ": " << warning << '\n';
}

// Copies count bytes of from, starting at offset, to the end of to; false with the system's
// error set when a write fails. A file that ends early is copied as far as it goes.
bool CopyPart(TFileRef from, const std::string& fromPath, std::uint64_t offset,
              std::uint64_t count, TFileRef to) {
    // Copies in 1 MiB pieces. The buffer is sized min(count, KPiece), so a small copy allocates
    // only what it needs.
    constexpr std::size_t KPiece = std::size_t{1} << 20;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(count, KPiece)));
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, KPiece));
        // got can fall short of wanted at end of file. Those bytes are still written, then the
        // loop stops.
        const std::size_t got = ReadAt(from, fromPath, offset + done, piece.data(), wanted);
        if (!WriteAll(to, piece.data(), got))
            return false;
        if (got < wanted)
            break;
        done += got;
    }
    return true;
}

} // namespace

// Order matters here: the output is checked as replaceable before the manifest is read, warnings
// are printed, and outputs that are inputs are refused. The block is then assembled and validated.
// Because ValidateLikeStartUp runs before Write, a block the program would reject leaves OUT
// untouched.
int BuildCommand(const TArguments& args, std::ostream& out, std::ostream& err) {
    const TCommandLine line = ParseCommandLine(args, {"-o"});
    ExpectPositional(line, 1, "one MANIFEST");
    const std::string& output = RequiredOption(line, "-o");
    CheckReplaceable(output);
    const TManifest manifest = ReadManifest(line.Positional[0]);
    for (const std::string& warning : manifest.Warnings)
        err << "daltoven-pack: warning: " << warning << '\n';
    // Compares -o with every file the manifest read, not only the manifest itself.
    RefuseOutputsThatAreInputs({{"-o", output}}, manifest.InputFiles);
    TFileReplacement package(output);
    const std::vector<std::uint8_t> block = AssemblePackage(manifest.Contents);
    ValidateLikeStartUp(block);
    package.Write(block, NewFileMode());
    package.Commit();
    out << output << ": package built (" << manifest.Contents.Image.size() << "-byte image)\n";
    // Lists, one indented line each, what DescribePlacedImage reports about where the image went.
    for (const std::string& line : DescribePlacedImage(manifest.Image))
        out << "  " << line << '\n';
    return ExitOk;
}

// Replaces the L::BlockSize bytes at the single locator in PROGRAM with the validated block of
// PACKAGE, and writes the result to RELEASE without loading PROGRAM whole.
int StampCommand(const TArguments& args, std::ostream& out, std::ostream& err) {
    const TCommandLine line = ParseCommandLine(args, {"-o"});
    ExpectPositional(line, 2, "PROGRAM and PACKAGE");
    const std::string& program = line.Positional[0];
    const std::string& package = line.Positional[1];
    const std::string& output = RequiredOption(line, "-o");
    TFileReplacement release(output);

    // The program is searched and copied in pieces: it is never held in memory whole.
    const TInputFile input = OpenInputFile(program);
    // Offsets in the program at which the package locator occurs.
    const std::vector<std::uint64_t> locators = FindLocatorsInFile(input.File.Get(), program);
    if (locators.empty())
        throw Exception(program + ": no package block (the locator does not occur)");
    if (locators.size() > 1)
        throw Exception(program + ": more than one package block (the locator occurs twice)");
    const std::uint64_t blockAt = locators.front();
    // input.Size - blockAt is the number of bytes from the block's start to the end of the file; a
    // full L::BlockSize must fit there.
    if (input.Size - blockAt < L::BlockSize)
        throw Exception(program + ": the package block is truncated");

    // PACKAGE may be a package file or another release program; either way a block comes back.
    const std::vector<std::uint8_t> block = ReadPackageBlockFromFile(package);
    try {
        ValidateLikeStartUp(block);
    } catch (const Exception& e) {
        throw Exception(WithFile(package, e));
    }
    PrintWarnings(block, package, err);
    // RELEASE may be neither of the two inputs.
    RefuseOutputsThatAreInputs({{"-o", output}},
                               {{"the program", program}, {"the package", package}});
    release.Write(
        [&](TFileRef file) {
            // Writes three pieces: the bytes before the old block, the new block, then the bytes
            // after the old block's L::BlockSize.
            if (!CopyPart(input.File.Get(), program, 0, blockAt, file) ||
                !WriteAll(file, block.data(), block.size()) ||
                !CopyPart(input.File.Get(), program, blockAt + L::BlockSize,
                          input.Size - blockAt - L::BlockSize, file))
                return false;
            // The release must still show exactly one block, or it could never be stamped or
            // read again.
            if (FindLocatorsInFile(file, output).size() != 1)
                throw Exception(package + ": its contents hold the package locator again");
            return true;
        },
        FileMode(program));
    release.Commit();
    out << output << ": " << program << " with the package of " << package << '\n';
    return ExitOk;
}

// Prints every field and the verdict, and returns ExitOk only when ValidateLikeStartUp passed. A
// failed check still prints all fields, with its message as the verdict.
int ShowCommand(const TArguments& args, std::ostream& out, std::ostream& err) {
    const TCommandLine line = ParseCommandLine(args, {}, {"--json"});
    ExpectPositional(line, 1, "one FILE");
    const std::string& file = line.Positional[0];
    const std::vector<std::uint8_t> block = ReadPackageBlockFromFile(file);
    std::vector<TShownField> fields = PackageFields(block);
    // The File row goes first, ahead of the package's own fields.
    fields.insert(fields.begin(), {"File", "file", file, QString::fromStdString(file)});
    std::string verdict = "valid";
    const TExeProgrammingInfo info(block.data() + L::PayloadOffset);
    try {
        ValidateLikeStartUp(block);
    } catch (const Exception& e) {
        // The message becomes the verdict, so any verdict other than "valid" means exit
        // ExitFailed.
        verdict = e.Message();
        err << "daltoven-pack: " << WithFile(file, e) << '\n';
    }
    // Warnings, like their rows, only when there are any.
    const std::vector<std::string> warnings =
        verdict == "valid" ? info.SettingsWarnings() : std::vector<std::string>();
    QJsonArray warningArray;
    for (const std::string& warning : warnings) {
        // Each warning is a keyed-less text row. In JSON all of them appear together in the one
        // label-less "warnings" row added below.
        fields.push_back({"Warning", "", warning, {}});
        warningArray.append(QString::fromStdString(warning));
    }
    if (!warnings.empty())
        fields.push_back({"", "warnings", "", warningArray});
    fields.push_back({"Verdict", "verdict", verdict, QString::fromStdString(verdict)});
    if (line.Flags.count("--json"))
        PrintJson(fields, out);
    else
        PrintFields(fields, out);
    return verdict == "valid" ? ExitOk : ExitFailed;
}

// Writes each requested part to its own file. It validates the block first, and writes nothing
// unless every part is present and every output is accepted.
int ExtractCommand(const TArguments& args, std::ostream& out, std::ostream&) {
    const TCommandLine line =
        ParseCommandLine(args, {"--image", "--icon", "--picture", "--instructions"});
    ExpectPositional(line, 1, "one FILE");
    // Options holds only the four part options, so empty means no part was asked for.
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

    // Every part is taken out and every output checked first, and every temporary written
    // before any is renamed into place: a missing part or a refused output writes nothing.
    struct TPart {
        std::string Option;
        TFileReplacement Output;
        std::vector<std::uint8_t> Bytes;
    };
    std::vector<TPart> parts;
    // line.Options is a std::map, so parts are handled in key order ("--icon", "--image",
    // "--instructions", "--picture"), not command-line order.
    for (const auto& [option, output] : line.Options) {
        std::vector<std::uint8_t> bytes = StoredPart(option, info, payload);
        // A missing part raises before anything is written, so none of the outputs appear.
        if (bytes.empty())
            throw Exception(file + ": " + option.substr(2) + ": none stored");
        parts.push_back({option, TFileReplacement(output), std::move(bytes)});
    }
    std::vector<TNamedFile> outputs;
    for (const TPart& part : parts)
        outputs.push_back({part.Option, part.Output.Path()});
    // All outputs are checked against the package in one call, before any write.
    RefuseOutputsThatAreInputs(outputs, {{"the package", file}});
    for (TPart& part : parts)
        part.Output.Write(part.Bytes, NewFileMode());
    for (TPart& part : parts) {
        part.Output.Commit();
        out << part.Output.Path() << ": " << part.Bytes.size() << " bytes\n";
    }
    return ExitOk;
}
