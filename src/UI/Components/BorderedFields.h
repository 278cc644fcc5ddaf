#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;
class QToolButton;

namespace wf {

// A single-line field in a frame of its own, the same in every form: a
// click anywhere in the frame (its padding included) moves the keyboard focus
// into the field. `textEdited` reports every change after construction, also
// one made through `setText`; the initial text is not reported.
class BorderedTextField : public QFrame {
    Q_OBJECT

public:
    explicit BorderedTextField(const QString& placeholder, const QString& text = {},
                               QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QString text() const;
    void setText(const QString& text);
    void setPlaceholder(const QString& placeholder);

Q_SIGNALS:
    void textEdited(const QString& text);

protected:
    // Hides what is typed (the secure variant).
    BorderedTextField(const QString& placeholder, const QString& text, bool secure, QWidget* parent);

    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* field_;
};

// The same frame around a password-style field, for API keys.
class BorderedSecureField : public BorderedTextField {
    Q_OBJECT

public:
    explicit BorderedSecureField(const QString& placeholder, QWidget* parent = nullptr);
};

// An example value under a field: "label:" in small grey text, the value in
// monospace and selectable, and a button that copies the value.
class SettingsExampleRow : public QWidget {
    Q_OBJECT

public:
    SettingsExampleRow(const QString& label, const QString& value, QWidget* parent = nullptr);

    QLabel* valueLabel() const { return value_; }
    QToolButton* copyButton() const { return copy_; }

private:
    QLabel* value_;
    QToolButton* copy_;
};

} // namespace wf
