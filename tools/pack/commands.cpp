#include "tools/pack/commands.h"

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

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>

namespace {

namespace L = PackageLayout;

// Positional arguments and options with a value ("-o FILE", "--image=FILE"), in any order;
// each option at most once.
struct TCommandLine {
    std::vector<std::string> Positional;
    std::map<std::string, std::string> Options;
};

TCommandLine ParseCommandLine(const TArguments& args, const std::vector<std::string>& options) {
    QCommandLineParser parser;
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
    info.CheckUsable();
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

void PrintFields(const std::vector<std::uint8_t>& block, std::ostream& out) {
    const std::uint8_t* payload = block.data() + L::PayloadOffset;
    const TExeProgrammingInfo info(payload);
    auto row = [&out](const char* name, const std::string& value) {
        out << name << std::string(18 - std::string(name).size(), ' ') << value << '\n';
    };
    row("Structure version", std::to_string(info.StructureVersion()));
    row("Title", Printable(info.ImageTitle()));
    row("Model", Printable(info.ModelCode()));
    row("Flash start", Hex(info.FlashStart(), 8));
    row("Flash length", Hex(info.FlashLength(), 8));
    row("Block size", Hex(info.FlashBlockSize(), 8));
    row("Check seed", Hex(info.FlashCheckSeed(), 4));
    row("Verification", std::to_string(info.FlashVerification()));
    row("Connect serial", FormatSerialSettings(DecodeComSettings(info.ComConnectRecord())));
    row("Program serial", FormatSerialSettings(DecodeComSettings(info.ComProgramRecord())));
    row("Boot connect", Printable(info.BootConnect()));
    row("User connect", Printable(info.UserConnect()));
    row("Connect response", Printable(info.ConnectResponse()));
    row("Image length", std::to_string(info.ImageLength()) + " bytes");
    row("Icon", DescribeIcon(payload));
    row("Picture", DescribePicture(info, payload));
    std::vector<std::string> lines;
    info.GetWizardText(lines);
    row("Instructions", std::to_string(lines.size()) + " lines");
    for (const std::string& line : lines)
        out << "  | " << Printable(line) << '\n';
}

std::vector<std::uint8_t> SlotPart(const std::uint8_t* slot, std::size_t length) {
    return {slot, slot + length};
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
    const std::string text =
        TExeProgrammingInfo::ReadFixedString(payload + L::WizardText, L::WizardTextSize);
    return {text.begin(), text.end()};
}

void PrintWarnings(const std::vector<std::uint8_t>& block, const std::string& file,
                   std::ostream& err) {
    const TExeProgrammingInfo info(block.data() + L::PayloadOffset);
    for (const std::string& warning : info.SettingsWarnings())
        err << "daltoven-pack: warning: " << file << ": " << warning << '\n';
}

// Copies count bytes of from, starting at offset, to the end of to; false with errno set when
// a write fails. A file that ends early is copied as far as it goes.
bool CopyPart(int from, const std::string& fromPath, std::uint64_t offset, std::uint64_t count,
              int to) {
    constexpr std::size_t KPiece = std::size_t{1} << 20;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(count, KPiece)));
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, KPiece));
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

int BuildCommand(const TArguments& args, std::ostream& out, std::ostream& err) {
    const TCommandLine line = ParseCommandLine(args, {"-o"});
    ExpectPositional(line, 1, "one MANIFEST");
    const std::string& output = RequiredOption(line, "-o");
    CheckReplaceable(output);
    const TManifest manifest = ReadManifest(line.Positional[0]);
    for (const std::string& warning : manifest.Warnings)
        err << "daltoven-pack: warning: " << warning << '\n';
    CheckOutputIsNoInput(output, manifest.InputFiles);
    TFileReplacement package(output);
    const std::vector<std::uint8_t> block = AssemblePackage(manifest.Contents);
    ValidateLikeStartUp(block);
    package.Write(block, NewFileMode());
    package.Commit();
    out << output << ": package built (" << manifest.Contents.Image.size() << "-byte image)\n";
    return ExitOk;
}

int StampCommand(const TArguments& args, std::ostream& out, std::ostream& err) {
    const TCommandLine line = ParseCommandLine(args, {"-o"});
    ExpectPositional(line, 2, "PROGRAM and PACKAGE");
    const std::string& program = line.Positional[0];
    const std::string& package = line.Positional[1];
    const std::string& output = RequiredOption(line, "-o");
    TFileReplacement release(output);

    // The program is searched and copied in pieces: it is never held in memory whole.
    const TInputFile input = OpenInputFile(program);
    const std::vector<std::uint64_t> locators = FindLocatorsInFile(input.File.Get(), program);
    if (locators.empty())
        throw Exception(program + ": no package block (the locator does not occur)");
    if (locators.size() > 1)
        throw Exception(program + ": more than one package block (the locator occurs twice)");
    const std::uint64_t blockAt = locators.front();
    if (input.Size - blockAt < L::BlockSize)
        throw Exception(program + ": the package block is truncated");

    const std::vector<std::uint8_t> block = ReadPackageBlockFromFile(package);
    try {
        ValidateLikeStartUp(block);
    } catch (const Exception& e) {
        throw Exception(WithFile(package, e));
    }
    PrintWarnings(block, package, err);
    CheckOutputIsNoInput(output, {program, package});
    release.Write(
        [&](int fd) {
            if (!CopyPart(input.File.Get(), program, 0, blockAt, fd) ||
                !WriteAll(fd, block.data(), block.size()) ||
                !CopyPart(input.File.Get(), program, blockAt + L::BlockSize,
                          input.Size - blockAt - L::BlockSize, fd))
                return false;
            // The release must still show exactly one block, or it could never be stamped or
            // read again.
            if (FindLocatorsInFile(fd, output).size() != 1)
                throw Exception(package + ": its contents hold the package locator again");
            return true;
        },
        FileMode(program));
    release.Commit();
    out << output << ": " << program << " with the package of " << package << '\n';
    return ExitOk;
}

int ShowCommand(const TArguments& args, std::ostream& out, std::ostream& err) {
    const TCommandLine line = ParseCommandLine(args, {});
    ExpectPositional(line, 1, "one FILE");
    const std::string& file = line.Positional[0];
    const std::vector<std::uint8_t> block = ReadPackageBlockFromFile(file);
    out << "File              " << file << '\n';
    PrintFields(block, out);
    const TExeProgrammingInfo info(block.data() + L::PayloadOffset);
    try {
        ValidateLikeStartUp(block);
    } catch (const Exception& e) {
        out << "Verdict           " << e.Message() << '\n';
        err << "daltoven-pack: " << WithFile(file, e) << '\n';
        return ExitFailed;
    }
    for (const std::string& warning : info.SettingsWarnings())
        out << "Warning           " << warning << '\n';
    out << "Verdict           valid\n";
    return ExitOk;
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

    // Every part is taken out and every output checked first, and every temporary written
    // before any is renamed into place: a missing part or a refused output writes nothing.
    struct TPart {
        std::string Option;
        TFileReplacement Output;
        std::vector<std::uint8_t> Bytes;
    };
    std::vector<TPart> parts;
    for (const auto& [option, output] : line.Options) {
        std::vector<std::uint8_t> bytes = StoredPart(option, info, payload);
        if (bytes.empty())
            throw Exception(file + ": " + option.substr(2) + ": none stored");
        CheckOutputIsNoInput(output, {file});
        for (const TPart& part : parts)
            if (NameTheSameFile(output, part.Output.Path()))
                throw EUsageError(part.Option + " and " + option + " name the same file");
        parts.push_back({option, TFileReplacement(output), std::move(bytes)});
    }
    for (TPart& part : parts)
        part.Output.Write(part.Bytes, NewFileMode());
    for (TPart& part : parts) {
        part.Output.Commit();
        out << part.Output.Path() << ": " << part.Bytes.size() << " bytes\n";
    }
    return ExitOk;
}
