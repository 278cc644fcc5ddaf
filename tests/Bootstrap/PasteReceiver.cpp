// A plain text window that stands for the application a dictation is pasted
// into. It reports on standard output, one line each:
//   "active <window id>" when it holds the keyboard focus,
//   "inactive" when another window took the focus from it,
//   "text <base64 of the UTF-8 text>" after every change of its text.
// The line "readonly" on its standard input makes the text read-only (a
// paste then fetches nothing), "editable" undoes that; each is repeated on
// standard output once done.
#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void report(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("wf-paste-receiver"));

    QPlainTextEdit editor;
    editor.setWindowTitle(QStringLiteral("Empfangsfenster"));
    editor.resize(480, 240);
    QObject::connect(&editor, &QPlainTextEdit::textChanged, &editor,
                     [&editor] { report("text " + editor.toPlainText().toUtf8().toBase64()); });
    QObject::connect(&app, &QApplication::focusChanged, &editor, [&editor](QWidget*, QWidget* now) {
        if (now == &editor) {
            report("active " + QByteArray::number(static_cast<qulonglong>(editor.winId())));
        } else if (now == nullptr) {
            report("inactive");
        }
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &editor, [&editor, &input, &pending] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, got);
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line == "readonly" || line == "editable") {
                editor.setReadOnly(line == "readonly");
                report(line);
            }
        }
    });
    editor.show();
    editor.activateWindow();
    return QApplication::exec();
}
