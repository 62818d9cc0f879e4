/*
 * Reads a release manifest, an INI file, into the contents of one package. It checks every field
 * as it goes and raises Exception naming the manifest or the named file, and the field at fault.
 * TManifestReader wraps QSettings over the manifest and also keeps the manifest's raw bytes, so
 * values that are not UTF-8 can be recovered from the text; it also records every file a field
 * names. ReadManifest drives it in a fixed order: unknown keys are refused first, then the text,
 * flash, serial and connect fields, then the image, which needs the flash region already read, and
 * last the icon, picture and wizard instructions. Problems that do not stop the build go into
 * TManifest::Warnings.
 */
#include "tools/pack/manifest.h"

#include "image/image.h"
#include "package/layout.h"
#include "package/storeexe.h"
#include "platform/exceptions.h"
#include "platform/input_file.h"
#include "platform/pathname.h"
#include "platform/resetsequence.h"
#include "serial/hex.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTemporaryFile>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

namespace {

namespace L = PackageLayout;

// Far more than any manifest needs: a larger file is not read at all.
constexpr std::uint64_t KManifestLimit = 1 << 20;
// The connection wizard shows this many instruction lines.
constexpr int KWizardLines = 20;

// One manifest field, given by its INI section and key. Name gives the form used in messages, as
// in "[flash] start". SettingsKey gives the group/key form QSettings uses, as in "flash/start".
struct TField {
    const char* Section;
    const char* Key;

    std::string Name() const { return std::string("[") + Section + "] " + Key; }
    QString SettingsKey() const { return QString::fromLatin1(Section) + '/' + Key; }
};

constexpr TField KTitle{"release", "title"}, KModel{"release", "model"};
constexpr TField KStart{"flash", "start"}, KLength{"flash", "length"},
    KBlockSize{"flash", "block_size"}, KCheckSeed{"flash", "check_seed"},
    KVerification{"flash", "verification"};
constexpr TField KSerialConnect{"serial", "connect"}, KSerialProgram{"serial", "program"};
constexpr TField KBoot{"connect", "boot"}, KUser{"connect", "user"},
    KResponse{"connect", "response"};
constexpr TField KReset{"boot", "reset"};
constexpr TField KImage{"files", "image"}, KImageFormat{"files", "image_format"},
    KImageAddress{"files", "image_address"}, KFill{"files", "fill"}, KOutside{"files", "outside"},
    KIcon{"files", "icon"}, KPicture{"files", "picture"}, KInstructions{"files", "instructions"};
// Every field the manifest may hold. CheckReadable refuses any key that is not listed here, so a
// field added above must also be added here, or every manifest that uses it fails.
constexpr TField KAllFields[] = {
    KTitle,         KModel,         KStart,   KLength, KBlockSize, KCheckSeed,   KVerification,
    KSerialConnect, KSerialProgram, KBoot,    KUser,   KResponse,  KImage,       KImageFormat,
    KImageAddress,  KFill,          KOutside, KIcon,   KPicture,   KInstructions, KReset};

// Whether a QString carries the bytes unchanged: it holds UTF-8 only, and turns other bytes
// into U+FFFD. File names need not be UTF-8.
bool SurvivesQString(const std::string& bytes) {
    // Compares the round trip byte for byte. An empty text therefore survives, and any byte
    // sequence that is not valid UTF-8 does not.
    return QString::fromStdString(bytes).toStdString() == bytes;
}

// Strips spaces and tabs only, not CR, LF or other white space. A text of nothing but spaces and
// tabs gives an empty string; for example, " ab\t" gives "ab".
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A field's value as the bytes the INI text holds, trimmed and out of its double quotes: for
// a value that is not UTF-8, which QSettings hands back with those bytes replaced.
std::optional<std::string> RawIniValue(const std::vector<std::uint8_t>& text, const TField& field) {
    std::string section;
    std::size_t start = 0;
    // Walks the text one line at a time, where a line ends at either CR or LF. The first matching
    // key in the field's section wins.
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        const std::string line = Trimmed(std::string(text.begin() + static_cast<long>(start),
                                                     text.begin() + static_cast<long>(end)));
        // Skips one line-end byte only. The LF of a CR LF pair then forms an empty line, which
        // matches neither a section nor a key and is passed over.
        start = end + 1;
        // A bracketed line switches the current section. Its name is taken between the brackets as
        // it stands, with no trimming inside.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const std::size_t equals = line.find('=');
        // Keys before any section header have an empty section and never match, because every
        // field in KAllFields names a section.
        if (section != field.Section || equals == std::string::npos ||
            Trimmed(line.substr(0, equals)) != field.Key)
            continue;
        std::string value = Trimmed(line.substr(equals + 1));
        // Quotes come off only as a pair at both ends, and nothing inside them is unescaped. A
        // value with only an opening quote keeps it.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

// Holds one manifest open for checked reads. Each reader method returns a value, returns a
// fallback when the field is left out, or throws through Fail or FailFile. FilePath and File
// append to the list of inputs and set LastFile, which the callers then use to name that file in
// their own later errors.
class TManifestReader {
public:
    // Names the file when it is missing, unreadable, not a regular file or far too large.
    explicit TManifestReader(const std::string& path)
        : FPath(path), FText(ReadWholeFile(path, KManifestLimit)) {
        QString settingsPath = QString::fromStdString(path);
        if (!SurvivesQString(path)) {
            // QSettings opens by a QString: the bytes go to a copy of the manifest it can name.
            FCopy = std::make_unique<QTemporaryFile>();
            // The flush makes the bytes reach the file before QSettings opens it by name. A short
            // write or a failed flush is reported against the manifest's own path.
            if (!FCopy->open() ||
                FCopy->write(reinterpret_cast<const char*>(FText.data()),
                             static_cast<qint64>(FText.size())) !=
                    static_cast<qint64>(FText.size()) ||
                !FCopy->flush())
                throw Exception(FPath + ": cannot be read: " +
                                FCopy->errorString().toStdString());
            settingsPath = FCopy->fileName();
        }
        // FCopy is declared before FSettings, so the members are destroyed in reverse order:
        // QSettings goes first and the temporary copy after it.
        FSettings = std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
    }

    // Neither Fail nor FailFile returns. Fail names the manifest and FailFile names a file the
    // manifest points to, each followed by the field, as in "x.ico: [files] icon: not a Windows
    // icon file".
    [[noreturn]] void Fail(const TField& field, const std::string& reason) const {
        throw Exception(FPath + ": " + field.Name() + ": " + reason);
    }
    [[noreturn]] void FailFile(const TField& field, const std::string& file,
                               const std::string& reason) const {
        throw Exception(file + ": " + field.Name() + ": " + reason);
    }

    // Must run before the other reads. It refuses a file QSettings could not parse and any key
    // outside KAllFields, showing the key back as "[section] key".
    void CheckReadable() const {
        if (FSettings->status() != QSettings::NoError)
            throw Exception(FPath + ": not a readable INI file");
        for (const QString& key : FSettings->allKeys()) {
            const bool known = std::any_of(std::begin(KAllFields), std::end(KAllFields),
                                           [&](const TField& f) { return f.SettingsKey() == key; });
            if (!known)
                throw Exception(FPath + ": [" + key.section('/', 0, 0).toStdString() + "] " +
                                key.section('/', 1).toStdString() + ": unknown field");
        }
    }

    // The value as one text. QSettings splits an unquoted value at its commas; a text field
    // must not be changed behind the user's back, so such a value is refused.
    std::optional<QString> Value(const TField& field, bool listAllowed = false) const {
        // An invalid QVariant means the key is absent; that is the only case reported as missing.
        const QVariant value = FSettings->value(field.SettingsKey());
        if (!value.isValid())
            return std::nullopt;
        if (value.typeId() == QMetaType::QStringList) {
            // Only the serial fields pass listAllowed, because their index form holds commas; the
            // parts are joined back with commas. A text field such as title = A, B is refused
            // instead.
            if (!listAllowed)
                Fail(field, "holds a comma: put the whole value in double quotes");
            return value.toStringList().join(',');
        }
        return value.toString();
    }

    // The limit counts Latin-1 bytes, one per character, and a text of exactly limit bytes is
    // accepted. Any character above U+00FF is refused rather than replaced.
    std::string Latin1Text(const TField& field, std::size_t limit, const std::string& fallback) {
        const std::optional<QString> value = Value(field);
        if (!value)
            return fallback;
        if (std::any_of(value->begin(), value->end(), [](QChar c) { return c.unicode() > 0xFF; }))
            Fail(field, "holds characters outside Latin-1");
        const std::string text = value->toLatin1().toStdString();
        if (text.size() > limit)
            Fail(field, std::to_string(text.size()) + " bytes, more than the " +
                            std::to_string(limit) + " the field holds");
        return text;
    }

    std::string ConnectString(const TField& field, const char* fallback) {
        // DecodeEscapes runs only to check the escapes. Its result is dropped, so the text is
        // stored with its escapes as written and the limit applies to that written form.
        const std::string text = Latin1Text(field, L::TextFieldSize, fallback);
        try {
            DecodeEscapes(text);
        } catch (const Exception& e) {
            Fail(field, "\"" + text + "\": " + e.Message());
        }
        return text;
    }

    // Empty or missing: no sequence.
    std::string ResetSequence(const TField& field) {
        const std::string text = Latin1Text(field, L::ResetSequenceSize, "");
        // A value of only spaces and tabs counts as none and returns empty, so AssemblePackage
        // leaves the reserved area zero. Any other value is parsed only to check it, then stored
        // as written, untrimmed.
        if (text.find_first_not_of(" \t") == std::string::npos)
            return "";
        try {
            ParseResetSequence(text);
        } catch (const EResetSequence& e) {
            Fail(field, "\"" + text + "\": " + e.Message());
        }
        return text;
    }

    std::uint32_t Number(const TField& field, std::uint64_t maximum, std::uint32_t fallback,
                         bool required = false) {
        // After trimming, the value is read as decimal, or as hex after a 0x or 0X prefix: "0x100"
        // and "256" both give 256. A missing field gives the fallback unless the field is
        // required. A present but empty value fails as not a number.
        const std::optional<QString> value = Value(field);
        if (!value) {
            if (required)
                Fail(field, "missing");
            return fallback;
        }
        const QString text = value->trimmed();
        const bool hex = text.startsWith("0x", Qt::CaseInsensitive);
        bool ok = false;
        const qulonglong number =
            hex ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
        // Signs are refused explicitly, so "-1" or "+5" fails as not a number.
        if (!ok || text.contains('+') || text.contains('-'))
            Fail(field, "not a number: \"" + value->toStdString() + "\" (decimal or 0x hex)");
        // The bound is checked before the cast, and each caller passes a maximum no larger than
        // 0xFFFFFFFF, so the cast keeps every bit.
        if (number > maximum)
            Fail(field, text.toStdString() + " is larger than " + std::to_string(maximum));
        return static_cast<std::uint32_t>(number);
    }

    TComSettings Serial(const TField& field) {
        // A missing field gives a default TComSettings. A parse failure gets the parser's own
        // reason, prefixed with the manifest and the field.
        const std::optional<QString> value = Value(field, true);
        if (!value)
            return TComSettings{};
        try {
            return ParseSerialSettings(value->toStdString());
        } catch (const Exception& e) {
            Fail(field, e.Message());
        }
    }

    // The path of the named file, relative to the manifest; nothing when the field is left out.
    std::optional<std::string> FilePath(const TField& field, bool required = false) {
        const std::optional<QString> value = Value(field);
        // An empty value is treated as left out, so a required file field fails as missing in both
        // cases.
        if (!value || value->isEmpty()) {
            if (required)
                Fail(field, "missing");
            return std::nullopt;
        }
        // A value that is not UTF-8 is taken as its bytes, and joined to the manifest's
        // folder as bytes.
        std::string named = value->toStdString();
        // QSettings replaced the undecodable bytes with U+FFFD, so the value is looked up again in
        // the raw text. If that lookup finds nothing, the replaced text stays.
        if (value->contains(QChar::ReplacementCharacter))
            named = RawIniValue(FText, field).value_or(named);
        const std::string folder = DirectoryOf(FPath);
        // When both the name and the manifest's folder survive QString, Qt joins the name to the
        // manifest's absolute folder and cleans the result. Otherwise the bytes are joined as they
        // are, and a name starting with / is kept whole.
        const std::string path =
            SurvivesQString(named) && SurvivesQString(folder)
                ? QDir::cleanPath(QFileInfo(QString::fromStdString(FPath)).absoluteDir().filePath(
                                      QString::fromStdString(named)))
                      .toStdString()
            : named.front() == '/' ? named
                                   : folder + "/" + named;
        // The resolved path goes into the inputs list and becomes LastFile, which later FailFile
        // calls name.
        FInputs.push_back({std::string("the ") + field.Key, path});
        FLastFile = path;
        return path;
    }

    // The named file's bytes, or nothing when the field is left out.
    std::optional<std::vector<std::uint8_t>> File(const TField& field, std::size_t limit,
                                                  bool required = false) {
        const std::optional<std::string> named = FilePath(field, required);
        if (!named)
            return std::nullopt;
        const std::string& path = *named;
        std::vector<std::uint8_t> bytes;
        try {
            // Reading is bounded by the slot size. An oversized file is reported at that file with
            // its size; any other read failure is reported against the manifest with the read's
            // own message.
            bytes = ReadWholeFile(path, limit);
        } catch (const EFileTooLarge& e) {
            FailFile(field, path,
                     std::to_string(e.Size()) + " bytes, more than the " + std::to_string(limit) +
                         "-byte slot");
        } catch (const Exception& e) {
            Fail(field, e.Message());
        }
        return bytes;
    }

    const std::string& LastFile() const { return FLastFile; }
    const std::string& Path() const { return FPath; }
    // Returns a copy of the list.
    std::vector<TNamedFile> Inputs() const { return FInputs; }

private:
    std::string FPath;
    // The manifest's raw bytes, kept for RawIniValue and for the temporary copy.
    std::vector<std::uint8_t> FText;
    // Set only when the manifest's path does not survive QString.
    std::unique_ptr<QTemporaryFile> FCopy;
    std::unique_ptr<QSettings> FSettings;
    std::vector<TNamedFile> FInputs;
    // The path FilePath resolved most recently; empty until the first file field is read.
    std::string FLastFile;
};

void ReadFlash(TManifestReader& r, TPackageContents& c) {
    // Start and length are both required. Their sum is checked in 64 bits, so a region may end
    // exactly at 2^32 (start 0xFFFF0000, length 0x10000), while start 0xFFFF0000 with length
    // 0x20000 is refused.
    c.FlashStart = r.Number(KStart, 0xFFFFFFFF, 0, true);
    c.FlashLength = r.Number(KLength, 0xFFFFFFFF, 0, true);
    if (std::uint64_t(c.FlashStart) + c.FlashLength > 0x100000000ull)
        r.Fail(KLength, "the flash region runs past the end of the 32-bit address space");
    c.FlashBlockSize = r.Number(KBlockSize, 0xFFFFFFFF, 0);
    // Each narrowing cast follows a bound that fits the target type.
    c.FlashCheckSeed = static_cast<std::uint16_t>(r.Number(KCheckSeed, 0xFFFF, 0));
    c.FlashVerification = static_cast<std::uint8_t>(r.Number(KVerification, 0xFF, 0));
}

TPlacementRules ReadPlacementRules(TManifestReader& r) {
    TPlacementRules rules;
    // The placer receives the name of the image address key, not its value.
    rules.BinaryAddressHint = KImageAddress.Key;
    if (const std::optional<QString> format = r.Value(KImageFormat)) {
        // The format name is trimmed before the lookup. When the lookup fails, the message lists
        // the names ImageFormatNameList gives.
        rules.Format = ImageFormatFromName(format->trimmed().toStdString());
        if (!rules.Format)
            r.Fail(KImageFormat, "\"" + format->toStdString() + "\": " + ImageFormatNameList());
    }
    // The address is set only when the key is present, so an absent key leaves the rule's own
    // default.
    if (r.Value(KImageAddress))
        rules.BinaryAddress = r.Number(KImageAddress, 0xFFFFFFFF, 0);
    rules.Fill = static_cast<std::uint8_t>(r.Number(KFill, 0xFF, ErasedFlashByte));
    if (const std::optional<QString> outside = r.Value(KOutside)) {
        const QString choice = outside->trimmed();
        // Only the exact words drop or refuse are taken, after trimming. When the field is left
        // out, the rule's default stays.
        if (choice != "drop" && choice != "refuse")
            r.Fail(KOutside, "\"" + outside->toStdString() + "\": drop or refuse");
        rules.DropOutside = choice == "drop";
    }
    return rules;
}

void ReadImage(TManifestReader& r, TManifest& m) {
    // The placement rules are read before the image path, so an error in those fields is reported
    // first. The flash region comes from ReadFlash, which must already have run.
    const TPlacementRules rules = ReadPlacementRules(r);
    const std::string path = *r.FilePath(KImage, true);
    try {
        m.Image = PlaceImageFile(
            path, {m.Contents.FlashStart, m.Contents.FlashLength, L::ImageSlotSize}, rules);
    } catch (const EImageError& e) {
        // Image errors carry their own location, which is used in place of the manifest's path.
        throw Exception(e.Where() + ": " + KImage.Name() + ": " + e.Reason());
    }
    // The placed bytes go into the package, while m.Image keeps the whole placement for what the
    // build reports.
    m.Contents.Image = m.Image.Bytes;
}

void ReadIcon(TManifestReader& r, TPackageContents& c) {
    const auto icon = r.File(KIcon, L::LogoSlotSize);
    if (!icon)
        return;
    const std::vector<std::uint8_t>& b = *icon;
    // An icon directory: reserved 0, type 1 (icon), at least one image.
    const bool iconHeader = b.size() >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 &&
                            (b[4] != 0 || b[5] != 0);
    if (!iconHeader)
        r.FailFile(KIcon, r.LastFile(), "not a Windows icon file");
    try {
        QImage image;
        // The icon is decoded only to prove that it can be. The decoded image is dropped, and the
        // file's bytes are stored unchanged.
        TExeProgrammingInfo::LoadGraphic(b.data(), static_cast<std::int64_t>(b.size()), image,
                                         "ico");
    } catch (const Exception& e) {
        r.FailFile(KIcon, r.LastFile(), "the icon cannot be read: " + e.Message());
    }
    c.Icon = b;
}

void ReadPicture(TManifestReader& r, TPackageContents& c) {
    const auto picture = r.File(KPicture, L::PictureSlotSize);
    if (!picture)
        return;
    const std::vector<std::uint8_t>& b = *picture;
    const char* format = nullptr;
    // The first two bytes choose both the stored picture type and the format handed to the
    // decoder: BM gives a bitmap and FF D8 gives a JPEG.
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') {
        c.PictureType = L::PictureBitmap;
        format = "bmp";
    } else if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
        c.PictureType = L::PictureJpeg;
        format = "jpeg";
    } else {
        r.FailFile(KPicture, r.LastFile(), "neither a Windows bitmap nor a JPEG file");
    }
    try {
        QImage image;
        TExeProgrammingInfo::LoadGraphic(b.data(), static_cast<std::int64_t>(b.size()), image,
                                         format);
    } catch (const Exception& e) {
        r.FailFile(KPicture, r.LastFile(), "the picture cannot be read: " + e.Message());
    }
    c.Picture = b;
}

// Line ends of any kind become CR LF.
std::string WithCrLf(const std::vector<std::uint8_t>& text) {
    // For example, a\nb\rc\r\nd becomes a\r\nb\r\nc\r\nd. A lone CR counts as a line end, and an
    // LF right after a CR is taken with it, while an LF followed by a CR makes two line ends.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(static_cast<char>(text[i]));
        }
    }
    return out;
}

int CountLines(const std::string& crlfText) {
    // Counts the stretches between CR LF pairs, and a final CR LF starts no new line. For
    // a\r\nb\r\n, i goes 0, 3, 6 and the count is 2; a\r\nb also gives 2, and an empty text gives
    // 0.
    int lines = 0;
    for (std::size_t i = 0; i < crlfText.size(); ++lines) {
        const std::size_t end = crlfText.find("\r\n", i);
        i = end == std::string::npos ? crlfText.size() : end + 2;
    }
    return lines;
}

void ReadInstructions(TManifestReader& r, TManifest& m) {
    // Line ends made CR LF never make a text shorter, so a file larger than the field is too
    // large with them as well.
    const auto text = r.File(KInstructions, L::WizardTextSize);
    if (!text)
        return;
    if (std::find(text->begin(), text->end(), 0) != text->end())
        r.FailFile(KInstructions, r.LastFile(), "holds a zero byte, which would end the text");
    std::string crlf = WithCrLf(*text);
    // Conversion can still grow the text by one byte for each lone CR or LF, hence this second
    // check.
    if (crlf.size() > L::WizardTextSize)
        r.FailFile(KInstructions, r.LastFile(),
                   std::to_string(crlf.size()) + " bytes with CR LF line ends, more than the " +
                       std::to_string(L::WizardTextSize) + " the field holds");
    const int lines = CountLines(crlf);
    // More lines than the window shows is only a warning, and the build goes on.
    if (lines > KWizardLines)
        m.Warnings.push_back(r.LastFile() + ": " + KInstructions.Name() + ": " +
                             std::to_string(lines) + " lines; the window shows at most " +
                             std::to_string(KWizardLines) + ", so it shows none of them");
    m.Contents.WizardText = std::move(crlf);
}

} // namespace

// CheckReadable runs first, so unknown keys are refused before any value is used. ReadFlash runs
// before ReadImage, and the manifest itself is put at the front of InputFiles, ahead of the files
// it names.
TManifest ReadManifest(const std::string& path) {
    TManifestReader r(path);
    r.CheckReadable();
    TManifest m;
    TPackageContents& c = m.Contents;
    c.Title = r.Latin1Text(KTitle, L::TextFieldSize, "");
    c.Model = r.Latin1Text(KModel, L::TextFieldSize, "");
    ReadFlash(r, c);
    c.ComConnect = r.Serial(KSerialConnect);
    c.ComProgram = r.Serial(KSerialProgram);
    // Connect strings that are left out fall back to the package defaults.
    c.BootConnect = r.ConnectString(KBoot, DefaultBootConnect);
    c.UserConnect = r.ConnectString(KUser, DefaultUserConnect);
    c.ConnectResponse = r.ConnectString(KResponse, DefaultConnectResponse);
    c.ResetSequence = r.ResetSequence(KReset);
    ReadImage(r, m);
    ReadIcon(r, c);
    ReadPicture(r, c);
    ReadInstructions(r, m);
    m.InputFiles = r.Inputs();
    m.InputFiles.insert(m.InputFiles.begin(), TNamedFile{"the manifest", path});
    return m;
}
