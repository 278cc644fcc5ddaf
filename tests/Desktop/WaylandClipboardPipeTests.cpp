// What a clipboard owner writes into the pipe of a read: the bytes, a refusal,
// silence or too much. An owner that offered a format and closed the pipe
// without a byte has not said the clipboard is empty.
#include "Desktop/WaylandClipboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace wf;
using namespace std::chrono_literals;
using Read = ClipboardReader::Read;

namespace {

TEST(WaylandClipboardPipeTest, TheOwnersAnswerDecidesTheOutcome) {
    struct Case {
        const char* name;
        QByteArray written;
        bool closed; // the owner closed its end after writing
        qint64 maxBytes;
        Read::Outcome outcome;
        qint64 size;
    };
    const QByteArray text = QStringLiteral("Grüße aus Köln").toUtf8();
    const QByteArray large(200'000, 'x'); // more than one pipe's buffer holds at a time
    const Case cases[] = {
        {"text, then closed", text, true, 1024, Read::Outcome::read, text.size()},
        {"closed without a byte", {}, true, 1024, Read::Outcome::refused, 0},
        {"never writes, never closes", {}, false, 1024, Read::Outcome::noAnswer, 0},
        {"writes part, never closes", text, false, 1024, Read::Outcome::noAnswer, text.size()},
        {"more than allowed", text, true, 4, Read::Outcome::tooLarge, text.size()},
        {"exactly the limit", text, true, text.size(), Read::Outcome::read, text.size()},
        {"larger than the pipe's buffer", large, true, large.size(), Read::Outcome::read, large.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // The owner writes from a thread of its own, as a separate program would.
        std::thread owner([&] {
            for (qsizetype at = 0; at < c.written.size();) {
                const ssize_t n = ::write(fds[1], c.written.constData() + at,
                                          static_cast<std::size_t>(c.written.size() - at));
                if (n <= 0) {
                    break;
                }
                at += n;
            }
            if (c.closed) {
                ::close(fds[1]);
            }
        });
        // An owner that closes ends the read however late it runs; one that
        // never closes is read only after its bytes are in the pipe (they fit
        // its buffer), so the short wait measures silence, not a late thread.
        if (!c.closed) {
            owner.join();
        }
        const Read read = readClipboardPipe(fds[0], c.closed ? 30s : 300ms, c.maxBytes);
        ::close(fds[0]);
        if (c.closed) {
            owner.join();
        }
        if (!c.closed) {
            ::close(fds[1]);
        }
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.size, c.size);
        if (c.outcome == Read::Outcome::read) {
            EXPECT_EQ(read.data, c.written);
        } else {
            EXPECT_TRUE(read.data.isEmpty());
        }
    }
}

} // namespace
