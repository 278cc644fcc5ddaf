// A plain text window that stands for the application a dictation is pasted
// into. It reports on standard output, one line each:
//   "active <window id>" when it holds the keyboard focus,
//   "inactive" when another window took the focus from it,
//   "text <base64 of the UTF-8 text>" after every change of its text.
#include <QApplication>
#include <QPlainTextEdit>

#include <cstdio>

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
    editor.show();
    editor.activateWindow();
    return QApplication::exec();
}
