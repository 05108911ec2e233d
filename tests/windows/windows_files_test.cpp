// The Windows builds as files, without running them: static console
// programs with the event-log imports and a version record, and the
// resource-only message DLL whose table shows both strings for every id.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/wine_fixture.h"

namespace {


std::string Utf16(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

// Where the value of a key in a version record starts: after the key's
// UTF-16 terminator and the padding to the next 32-bit boundary.
size_t ValueOffset(const std::string& image, const std::string& key) {
    size_t at = image.find(Utf16(key) + std::string(2, '\0'));
    if (at == std::string::npos) return at;
    at += 2 * key.size() + 2;
    while (at % 4 != 0) ++at;
    return at;
}

std::string VersionValue(const std::string& image, const std::string& key) {
    size_t at = ValueOffset(image, key);
    if (at == std::string::npos) return "(no " + key + ")";
    std::string value;
    for (; at + 1 < image.size() && (image[at] != '\0' || image[at + 1] != '\0'); at += 2) value += image[at];
    return value;
}

uint32_t ReadUint32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    return value;
}

// The record every shipped file carries: version 1.0.0.0, U.S. English with
// the Unicode code page, "Pellucart".
void ExpectVersionRecord(const std::string& image, const std::string& fileName) {
    size_t fixedInfo = image.find(std::string("\xBD\x04\xEF\xFE", 4));
    ASSERT_NE(fixedInfo, std::string::npos) << "no version record";
    EXPECT_EQ(ReadUint32(image, fixedInfo + 8), 0x00010000u) << "file version 1.0";
    EXPECT_EQ(ReadUint32(image, fixedInfo + 12), 0u) << "file version .0.0";
    EXPECT_EQ(ReadUint32(image, fixedInfo + 16), 0x00010000u) << "product version 1.0";
    EXPECT_EQ(ReadUint32(image, fixedInfo + 20), 0u) << "product version .0.0";
    EXPECT_NE(image.find(Utf16("040904B0")), std::string::npos);
    EXPECT_EQ(VersionValue(image, "FileDescription"), "Pellucart");
    EXPECT_EQ(VersionValue(image, "ProductName"), "Pellucart");
    EXPECT_EQ(VersionValue(image, "FileVersion"), "1.0.0.0");
    EXPECT_EQ(VersionValue(image, "ProductVersion"), "1.0.0.0");
    EXPECT_EQ(VersionValue(image, "OriginalFilename"), fileName);
    size_t translation = ValueOffset(image, "Translation");
    ASSERT_NE(translation, std::string::npos);
    EXPECT_EQ(image.substr(translation, 4), std::string("\x09\x04\xB0\x04", 4)) << "U.S. English, Unicode";
}

struct ExecutableCase {
    std::string path;
    std::string objdump;
    std::string format;
};

void PrintTo(const ExecutableCase& c, std::ostream* out) { *out << c.path; }

class WindowsExecutable : public ::testing::TestWithParam<ExecutableCase> {};

TEST_P(WindowsExecutable, IsAStaticConsoleProgramWithTheEventLogImportsAndVersionRecord) {
    const ExecutableCase& c = GetParam();
    REQUIRE_OR_SKIP(access(c.path.c_str(), R_OK) == 0, c.path + " is not built");
    REQUIRE_OR_SKIP(access(c.objdump.c_str(), X_OK) == 0, c.objdump + " is not installed (MinGW-w64 binutils)");

    RunResult dump = RunProgram({c.objdump, "-p", c.path});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find("file format " + c.format), std::string::npos);
    EXPECT_NE(dump.out.find("(Windows CUI)"), std::string::npos);
    ExpectTraceInOrder(dump.out, {"DLL Name: ADVAPI32.dll", "CloseEventLog", "RegisterEventSourceA", "ReportEventA"});
    // Only system DLLs: nothing of the MinGW runtime has to travel with it.
    size_t at = 0;
    while ((at = dump.out.find("DLL Name: ", at)) != std::string::npos) {
        at += 10;
        std::string dll = dump.out.substr(at, dump.out.find('\n', at) - at);
        EXPECT_TRUE(dll == "ADVAPI32.dll" || dll == "KERNEL32.dll" || dll == "msvcrt.dll") << "imports " << dll;
    }

    ExpectVersionRecord(ReadFile(c.path), "pellucart.exe");
}

// The address the link map gives a symbol of the program, 0 when it names
// none.
uint64_t MapAddress(const std::string& map, const std::string& symbol) {
    size_t at = 0;
    while ((at = map.find(symbol, at)) != std::string::npos) {
        size_t lineStart = map.rfind('\n', at) + 1;
        size_t lineEnd = map.find('\n', at);
        std::string line = map.substr(lineStart, lineEnd - lineStart);
        at += symbol.size();
        // "  0x00401bc0  SetStackGuard()": the address, then the symbol alone.
        size_t address = line.find("0x");
        if (address == std::string::npos || line.compare(line.size() - symbol.size(), symbol.size(), symbol) != 0) {
            continue;
        }
        size_t name = line.find_first_not_of(" ", line.find(' ', address));
        if (name != line.size() - symbol.size()) continue;
        return std::stoull(line.substr(address + 2), nullptr, 16);
    }
    return 0;
}

// The targets of the call instructions in objdump's disassembly, in order.
std::vector<uint64_t> CallTargets(const std::string& disassembly) {
    std::vector<uint64_t> targets;
    static constexpr char call[] = "\tcall   0x";
    size_t at = 0;
    while ((at = disassembly.find(call, at)) != std::string::npos) {
        at += sizeof call - 1;
        targets.push_back(std::stoull(disassembly.substr(at), nullptr, 16));
    }
    return targets;
}

// The stack protector in the shipped program, read from its code: the
// entry calls SetStackGuard before anything else, the protected functions
// call the failure routine, and the loader may move the program (ASLR,
// with 64-bit addresses on x64), keeps its data from running (NX) and has
// the relocations to move it with.
TEST_P(WindowsExecutable, EntrySetsTheStackGuardFirstAndEveryProtectedFunctionChecksIt) {
    const ExecutableCase& c = GetParam();
    const std::string folder = c.path.substr(0, c.path.rfind('/'));
    REQUIRE_OR_SKIP(access(c.path.c_str(), R_OK) == 0, c.path + " is not built");
    REQUIRE_OR_SKIP(access(c.objdump.c_str(), X_OK) == 0, c.objdump + " is not installed (MinGW-w64 binutils)");
    const std::string map = ReadFile(folder + "/pellucart.map");
    ASSERT_FALSE(map.empty()) << "no link map beside " << c.path;
    const uint64_t setGuard = MapAddress(map, "SetStackGuard()");
    const uint64_t fail = MapAddress(map, "__stack_chk_fail");
    const uint64_t entry = MapAddress(map, "PellucartStart");
    ASSERT_NE(setGuard, 0u) << "SetStackGuard is not linked";
    ASSERT_NE(fail, 0u) << "__stack_chk_fail is not linked: no function is protected";
    ASSERT_NE(entry, 0u);

    RunResult header = RunProgram({c.objdump, "-p", c.path});
    ASSERT_EQ(header.exitCode, 0) << header.err;
    size_t at = header.out.find("AddressOfEntryPoint");
    ASSERT_NE(at, std::string::npos);
    const uint64_t imageBase = std::stoull(header.out.substr(header.out.find("ImageBase") + 9), nullptr, 16);
    EXPECT_EQ(imageBase + std::stoull(header.out.substr(at + 19), nullptr, 16), entry) << "entered elsewhere";
    at = header.out.find("DllCharacteristics");
    ASSERT_NE(at, std::string::npos);
    const unsigned characteristics = std::stoul(header.out.substr(at + 18), nullptr, 16);
    EXPECT_TRUE(characteristics & 0x0040) << "no ASLR (DYNAMIC_BASE)";
    EXPECT_TRUE(characteristics & 0x0100) << "no NX (NX_COMPAT)";
    if (c.format == "pei-x86-64") EXPECT_TRUE(characteristics & 0x0020) << "no high-entropy ASLR";
    EXPECT_NE(header.out.find("interpreted .reloc section contents"), std::string::npos) << "no .reloc section";

    RunResult entryCode = RunProgram({c.objdump, "-d", "--start-address=" + std::to_string(entry),
                                      "--stop-address=" + std::to_string(entry + 32), c.path});
    ASSERT_EQ(entryCode.exitCode, 0) << entryCode.err;
    std::vector<uint64_t> entryCalls = CallTargets(entryCode.out);
    ASSERT_FALSE(entryCalls.empty()) << entryCode.out;
    EXPECT_EQ(entryCalls.front(), setGuard) << "the entry's first call is not SetStackGuard:\n" << entryCode.out;

    RunResult code = RunProgram({c.objdump, "-d", c.path});
    ASSERT_EQ(code.exitCode, 0) << code.err;
    size_t checks = 0;
    for (uint64_t target : CallTargets(code.out)) checks += target == fail;
    // Every function with a buffer on its frame: the argument conversion,
    // the usage screen, the entry's formats, the console, the collectors.
    EXPECT_GE(checks, 30u) << "protected functions calling __stack_chk_fail";
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsExecutable,
                         ::testing::Values(ExecutableCase{x86Executable, "/usr/bin/i686-w64-mingw32-objdump", "pei-i386"},
                                           ExecutableCase{x64Executable, "/usr/bin/x86_64-w64-mingw32-objdump",
                                                          "pei-x86-64"}),
                         [](const auto& info) { return info.index == 0 ? std::string("x86") : std::string("x64"); });

// What a PE file says about itself, read from its bytes.
struct PeFile {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint32_t importDescriptors = 0;  // DLLs named in the import directory
    // The message table (resource type 11, id 1, U.S. English): id to text.
    std::map<uint32_t, std::string> messages;
    std::string error;  // "" when the file read as a PE file
};

uint16_t ReadUint16(const std::string& bytes, size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

PeFile ReadPeFile(const std::string& image) {
    PeFile pe;
    auto fail = [&pe](const std::string& why) {
        pe.error = why;
        return pe;
    };
    if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return fail("no MZ header");
    const size_t header = ReadUint32(image, 0x3C);
    if (header + 24 > image.size() || image.compare(header, 4, std::string("PE\0\0", 4)) != 0) return fail("no PE header");
    pe.machine = ReadUint16(image, header + 4);
    const uint16_t sectionCount = ReadUint16(image, header + 6);
    const uint16_t optionalSize = ReadUint16(image, header + 20);
    pe.characteristics = ReadUint16(image, header + 22);
    const size_t optional = header + 24;
    const uint16_t magic = ReadUint16(image, optional);
    if (magic != 0x10B && magic != 0x20B) return fail("unknown optional header");
    const size_t directories = optional + (magic == 0x10B ? 96 : 112);
    const size_t sections = optional + optionalSize;
    if (sections + 40u * sectionCount > image.size()) return fail("section table runs past the end");

    // A relative virtual address as an offset into the file.
    auto offsetOf = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < sectionCount; ++i) {
            size_t section = sections + 40u * i;
            uint32_t address = ReadUint32(image, section + 12), size = ReadUint32(image, section + 16);
            if (rva >= address && rva < address + size) return ReadUint32(image, section + 20) + (rva - address);
        }
        return std::string::npos;
    };

    const uint32_t importRva = ReadUint32(image, directories + 8);
    if (importRva != 0 && ReadUint32(image, directories + 12) != 0) {
        size_t descriptor = offsetOf(importRva);
        if (descriptor == std::string::npos) return fail("import directory outside every section");
        for (; descriptor + 20 <= image.size() && ReadUint32(image, descriptor + 12) != 0; descriptor += 20) {
            ++pe.importDescriptors;  // a descriptor with a DLL name
        }
    }

    const uint32_t resourceRva = ReadUint32(image, directories + 16);
    const size_t resources = resourceRva != 0 ? offsetOf(resourceRva) : std::string::npos;
    if (resources == std::string::npos) return pe;
    // The entry with this id in a resource directory: its offset from the
    // resource section's start, high bit set for a subdirectory.
    auto find = [&](size_t directory, uint32_t id) -> uint32_t {
        size_t count = ReadUint16(image, directory + 12) + ReadUint16(image, directory + 14);
        for (size_t i = 0; i < count; ++i) {
            size_t entry = directory + 16 + 8 * i;
            if (ReadUint32(image, entry) == id) return ReadUint32(image, entry + 4);
        }
        return 0;
    };
    uint32_t types = find(resources, 11);
    uint32_t names = types & 0x80000000u ? find(resources + (types & 0x7FFFFFFFu), 1) : 0;
    uint32_t data = names & 0x80000000u ? find(resources + (names & 0x7FFFFFFFu), 0x409) : 0;
    if (data == 0 || data & 0x80000000u) return fail("no U.S. English message table 1");
    const size_t table = offsetOf(ReadUint32(image, resources + data));
    const size_t tableSize = ReadUint32(image, resources + data + 4);
    if (table == std::string::npos || table + tableSize > image.size()) return fail("message table outside the file");

    const uint32_t blocks = ReadUint32(image, table);
    for (uint32_t b = 0; b < blocks; ++b) {
        const size_t block = table + 4 + 12 * b;
        const uint32_t low = ReadUint32(image, block), high = ReadUint32(image, block + 4);
        size_t entry = table + ReadUint32(image, block + 8);
        for (uint64_t id = low; id <= high; ++id) {
            if (entry + 4 > table + tableSize) return fail("message entries run past the table");
            const uint16_t length = ReadUint16(image, entry), flags = ReadUint16(image, entry + 2);
            if (length < 4 || flags != 0) return fail("message " + std::to_string(id) + " is not single-byte text");
            std::string text = image.substr(entry + 4, length - 4);
            text.resize(strnlen(text.c_str(), text.size()));
            if (!pe.messages.emplace(static_cast<uint32_t>(id), text).second) return fail("id given twice");
            entry += length;
        }
    }
    return pe;
}

// A message text formatted as FormatMessage does with an argument array of
// two strings: %1 and %2 inserted, %n a line break, %0 the end, %% a %.
std::string FormatMessageText(const std::string& text, const std::string& first, const std::string& second) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case '1': out += first; break;
            case '2': out += second; break;
            case 'n': out += "\r\n"; break;
            case '0': return out;
            default: out += text[i];
        }
    }
    return out;
}

struct MessageDllCase {
    std::string path;
    uint16_t machine;
};

void PrintTo(const MessageDllCase& c, std::ostream* out) { *out << c.path; }

class MessageDll : public ::testing::TestWithParam<MessageDllCase> {};

TEST_P(MessageDll, IsAResourceOnlyDllWhoseTableShowsBothStringsForEveryId) {
    const MessageDllCase& c = GetParam();
    REQUIRE_OR_SKIP(access(c.path.c_str(), R_OK) == 0, c.path + " is not built");
    const std::string image = ReadFile(c.path);
    PeFile pe = ReadPeFile(image);
    ASSERT_EQ(pe.error, "");
    EXPECT_EQ(pe.machine, c.machine);
    EXPECT_NE(pe.characteristics & 0x2000, 0) << "a DLL";
    EXPECT_EQ(pe.importDescriptors, 0u) << "imports nothing";

    ASSERT_EQ(pe.messages.size(), 65536u);
    EXPECT_EQ(pe.messages.begin()->first, 0u);
    EXPECT_EQ(pe.messages.rbegin()->first, 65535u);
    size_t wrong = 0;
    for (const auto& [id, text] : pe.messages) {
        if (FormatMessageText(text, "Backup finished", creatorNote) != std::string("Backup finished\r\n") + creatorNote) {
            if (++wrong <= 3) ADD_FAILURE() << "id " << id << " has the text " << text;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(pe.messages.at(1000), "%1%n%2");
    ExpectVersionRecord(image, "pellucart-messages.dll");
}

INSTANTIATE_TEST_SUITE_P(Builds, MessageDll,
                         ::testing::Values(MessageDllCase{x86MessageDll, 0x14C}, MessageDllCase{x64MessageDll, 0x8664}),
                         [](const auto& info) { return info.index == 0 ? std::string("x86") : std::string("x64"); });

}  // namespace
