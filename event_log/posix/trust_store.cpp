/*
 * Loads the PEM text of the trusted CA file into memory, checks the CA folder up front, and feeds
 * the certificate blocks of both to a callback on each scan. OpenTrustStore fills the TrustStore
 * that ScanTrustStore reads and CloseTrustStore releases, so they run in that order. The file's
 * text is held for the life of the store, while the folder's files are read and freed one at a
 * time during a scan. The folder path is kept as a bare pointer, so the caller's string must
 * outlive the store.
 */
#include "event_log/posix/trust_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "event_log/platform/failure_text.h"
#include "event_log/platform/tls_library.h"

namespace {

// Reads a whole regular file opened as fd; nullptr when it cannot be read.
char* ReadWholeFile(int fd, size_t* length) {
    struct stat status;
    // Asks the open descriptor, not the path, so the kind and size belong to the very file that is
    // read below.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    size_t capacity = static_cast<size_t>(status.st_size);
    // The extra byte keeps the request above zero: an empty file gives a non-null text of length
    // 0, not a null that would read as a failure.
    char* text = static_cast<char*>(malloc(capacity + 1));
    if (text == nullptr) return nullptr;
    size_t done = 0;
    // A file that shrinks meanwhile ends the loop early with the shorter length; bytes added after
    // fstat are left out.
    while (done < capacity) {
        ssize_t got = read(fd, text + done, capacity - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    *length = done;
    return text;
}

// Opened without waiting: a FIFO or a device in a setting's place is no
// file to read, and waits for nobody.
char* ReadFileAt(int directory, const char* path, size_t* length) {
    int fd = openat(directory, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    char* text = ReadWholeFile(fd, length);
    close(fd);
    return text;
}

// OpenTrustStore needs only the scan's result, not the blocks, so this callback ignores them.
void NoteBlock(const char*, size_t, void*) {}

}  // namespace

// A folder fault can follow a CA file that was already read, so the store may own text even after
// a failure and still needs CloseTrustStore.
ErrorCode OpenTrustStore(const char* file, const char* folder, TrustStore* store, TlsSettingFault* fault) {
    *store = TrustStore{};
    store->directory = folder;
    if (file == nullptr && store->directory == nullptr) {
        store->fileText = ReadFileAt(AT_FDCWD, SystemTrustFile, &store->fileLength);
        return 0;
    }
    const auto unusable = static_cast<int>(CollectorCode(CollectorFailure::SettingUnusable));
    if (file != nullptr) {
        if (!IsReadableFile(file, TlsSettingName::CaFile, fault)) return unusable;
        store->fileText = ReadFileAt(AT_FDCWD, file, &store->fileLength);
        if (store->fileText == nullptr) {
            *fault = {TlsSettingName::CaFile, TlsSettingProblem::SystemError, static_cast<uint32_t>(errno)};
            return unusable;
        }
        if (ScanPemForNames(store->fileText, store->fileLength, nullptr, 0, NoteBlock, nullptr) == 0) {
            *fault = {TlsSettingName::CaFile, TlsSettingProblem::NoCertificate, 0};
            return unusable;
        }
    }
    if (store->directory != nullptr) {
        struct stat status;
        const bool found = stat(store->directory, &status) == 0;
        // A path that exists but is no folder has no errno to report, so it is told apart first.
        // In the next test errno then comes from stat if that failed, else from access.
        if (found && !S_ISDIR(status.st_mode)) {
            *fault = {TlsSettingName::CaFolder, TlsSettingProblem::NotAFolder, 0};
            return unusable;
        }
        // Listing the folder needs read permission, and opening files by name inside it needs
        // search permission.
        if (!found || access(store->directory, R_OK | X_OK) != 0) {
            *fault = {TlsSettingName::CaFolder, TlsSettingProblem::SystemError, static_cast<uint32_t>(errno)};
            return unusable;
        }
    }
    return 0;
}

void ScanTrustStore(const TrustStore& store, const CaNamePatterns* names, size_t nameCount, CaBlockFound found,
                    void* context) {
    if (store.fileText != nullptr) ScanPemForNames(store.fileText, store.fileLength, names, nameCount, found, context);
    if (store.directory == nullptr) return;
    DIR* directory = opendir(store.directory);
    if (directory == nullptr) return;
    // Every file of the folder, under whatever name, once: a hashed folder
    // links the same file under its own name and its hash's, and may hold
    // no bundle at all.
    struct FileSeen {
        // An inode number is unique only within its device, so both are compared.
        dev_t device;
        ino_t inode;
    };
    constexpr size_t readCapacity = 4096;
    // If this allocation fails, readCount stays 0 and the null array is never touched; files are
    // still scanned, but links to one file may repeat it.
    auto* read = static_cast<FileSeen*>(malloc(readCapacity * sizeof(FileSeen)));
    size_t readCount = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        struct stat status;
        // Flag 0 follows links, so a link reports its target's device and inode, and a dangling
        // one is skipped.
        if (fstatat(dirfd(directory), entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) continue;
        bool seen = false;
        for (size_t i = 0; i < readCount && !seen; ++i) {
            seen = read[i].device == status.st_dev && read[i].inode == status.st_ino;
        }
        if (seen) continue;
        // Beyond 4096 distinct files, further ones are scanned without being remembered.
        if (read != nullptr && readCount < readCapacity) read[readCount++] = {status.st_dev, status.st_ino};
        size_t length;
        char* text = ReadFileAt(dirfd(directory), entry->d_name, &length);
        if (text == nullptr) continue;
        ScanPemForNames(text, length, names, nameCount, found, context);
        // The text lives for this one scan, so found must not keep a pointer into it.
        free(text);
    }
    closedir(directory);
    free(read);
}

bool IsReadableFile(const char* path, TlsSettingName name, TlsSettingFault* fault) {
    struct stat status;
    if (stat(path, &status) != 0) {
        *fault = {name, TlsSettingProblem::SystemError, static_cast<uint32_t>(errno)};
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *fault = {name, TlsSettingProblem::NotAFile, 0};
        return false;
    }
    if (access(path, R_OK) != 0) {
        *fault = {name, TlsSettingProblem::SystemError, static_cast<uint32_t>(errno)};
        return false;
    }
    return true;
}

void CloseTrustStore(TrustStore* store) {
    // Clearing the store after the free lets a second call do nothing.
    free(store->fileText);
    *store = TrustStore{};
}
