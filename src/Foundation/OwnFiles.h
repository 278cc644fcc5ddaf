#pragma once

#include <QString>

#include <expected>
#include <functional>
#include <vector>

namespace wf::OwnFiles {

// The one rule for every file the application keeps in its folders, read or
// written alike:
// - a regular file is used;
// - a symbolic link to a regular file of this user is followed (read through,
//   written through: the new content replaces the target in the target's own
//   folder, so the link stays a link);
// - anything else at the name (a named pipe, a device, a socket, a folder, a
//   link to anything but a regular file, a dangling link, a link to another
//   user's file) is refused: it is never opened, so nothing ever waits on it,
//   and its owner sets it aside (`setAside`) to make room for a regular file.
// Any thread; no state besides the notices below.

// Why something at a file's name is not used: in German as the system log
// says it ("ist eine benannte Pipe") and as a clause after "weil"
// ("sie eine benannte Pipe ist"), and in English for the log file.
struct Refusal {
    QString german;
    QString because;
    QString english;
};

// What stands at a name.
struct Found {
    enum class Kind { missing, file, refused };
    Kind kind = Kind::missing;
    // The file to open or replace: the name itself, or the target of a link
    // to a regular file of this user.
    QString path;
    bool throughLink = false;
    Refusal refusal; // for `refused`
};

// Looks at `path` without opening anything there.
Found inspect(const QString& path);

// The refusal for a file larger than `maxBytes` ("größer als 4 MiB").
Refusal tooLarge(qint64 maxBytes);

// A descriptor closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int opened)
        : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
};

// Opens what `inspect` found as a file (`found.kind == file`), never waiting
// and never following a link put in its place meanwhile: the descriptor, or
// -1 with errno set (ELOOP for a link, EINVAL for anything but a regular
// file, EPERM for another user's file reached through a link). `flags` are
// the access flags (O_RDONLY, O_WRONLY | O_APPEND, …); O_CREAT may be among
// them for a missing file.
int open(const Found& found, int flags);
// The same for a descriptor already open: whether it is a regular file that
// may be used as `found` said.
bool usable(int fd, const Found& found);

// Moves what stands at `path` out of the way as "<name><suffix>" in the same
// folder; when that name is taken, "<name><suffix>-2", "-3", …: a rename,
// nothing is copied and nothing is replaced. Only when both are regular files
// of the same size of at most `compareUpTo` bytes and the same content is the
// older backup replaced (a file that comes back unchanged at every start
// leaves one backup). Returns the backup's file name, or why the move failed.
std::expected<QString, QString> setAside(const QString& path, const QString& suffix, qint64 compareUpTo);

// `setAside` with the suffix ".bak-v-1" for something refused at `path`,
// and the user told where it went (`tell`).
std::expected<QString, QString> setAsideRefused(const QString& path, const Refusal& refusal);

// What the user is told about a file of the application's: once per file
// and process for each of the two kinds.
struct Notice {
    QString path;            // where the file is or was
    QString backup;          // where it went (a file name in the same folder); empty: it stayed
    QString because;         // the clause after "weil" ("sie eine benannte Pipe ist")
    bool notWritten = false; // a change was not saved into it, and it stays as it is
};

// Tells that a change of the file at `path` was not saved because of
// `because` (the file stays as it is).
void tellNotWritten(const QString& path, const QString& because);

// Records a notice (a second one of the same kind for the same path is
// dropped) and calls the
// listener, on the calling thread.
void tell(const Notice& notice);
// The notices recorded since the last call, oldest first.
std::vector<Notice> takeNotices();
// Called after every notice recorded; replaces the one before. Empty: none.
void setListener(std::function<void()> listener);

} // namespace wf::OwnFiles
