/*
 * Builds the main window in Qt Widgets from the shared layout table and serves it to the program
 * through the WindowHost interface that QtWindow implements. MainWidget creates every control from
 * the table, scales each one by the running font's text height over the layout's design height,
 * and passes clicks, ticks, close requests and its first activation to the attached WindowEvents.
 * Nothing is passed on before attach is called. QtEdit and QtCheck wrap the created line edit and
 * check box widgets so that callers reach them by number. Background work runs on one worker
 * thread at a time, and its done callback is queued back to the window's thread.
 */
#include "platform/qt/qt_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QValidator>
#include <QWidget>

#include <cmath>
#include <vector>

#include "platform/window_layout.h"
#include "platform/qt/folder_dialog.h"
#include "platform/qt/path_text.h"

namespace platform::qt {
namespace {

// This is a plain UTF-8 conversion for captions and titles; unlike path_text, it does not keep
// bytes that are not valid UTF-8.
QString q(const std::string& text) { return QString::fromStdString(text); }

// The layout is drawn for the Japanese faces, where Debian's IPA Gothic
// faces stand in; in other languages the system's own faces.
QFont window_font() {
    const window_layout::Font face = window_layout::window_font();
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A nonempty face name is tried first and IPAPGothic next; an empty name keeps the system's
    // general font.
    if (*face.face) font.setFamilies({QString::fromUtf8(face.face), QStringLiteral("IPAPGothic")});
    // The size is set in pixels, not points, so the text height follows the layout's pixel grid
    // whatever the screen's DPI.
    font.setPixelSize(face.pixel_height);
    return font;
}

QFont fixed_font() {
    const window_layout::Font face = window_layout::fixed_font();
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (*face.face) font.setFamilies({QString::fromUtf8(face.face), QStringLiteral("IPAGothic")});
    font.setPixelSize(face.pixel_height);
    // Asking for a fixed pitch lets font matching still choose a monospaced face when neither
    // named family is installed.
    font.setFixedPitch(true);
    return font;
}

// At most two characters typed; a longer text set by the program stays whole.
class TwoCharacters final : public QValidator {
public:
    using QValidator::QValidator;
    // The size counts UTF-16 units, and the cursor position is ignored; a keystroke that would
    // make a third unit is refused outright, never shown as Intermediate.
    State validate(QString& input, int&) const override { return input.size() <= 2 ? Acceptable : Invalid; }
};

// Holds a QLineEdit that the widget owns and does not own it, so it is valid only while the
// MainWidget lives.
class QtEdit final : public EditBox {
public:
    explicit QtEdit(QLineEdit* edit) : edit_(edit) {}
    // The folders' texts are bytes: they keep those that are no UTF-8.
    std::string text() const override { return path_bytes(edit_->text()); }
    void set_text(const std::string& text) override { edit_->setText(path_text(text)); }

private:
    QLineEdit* edit_;
};

// This wrapper also does not own its check box; the default instance holds null until the
// constructor replaces it.
class QtCheck final : public CheckBox {
public:
    explicit QtCheck(QCheckBox* box) : box_(box) {}
    bool checked() const override { return box_->isChecked(); }
    void set_checked(bool checked) override { box_->setChecked(checked); }

private:
    QCheckBox* box_;
};

}  // namespace

class MainWidget final : public QWidget {
public:
    // The window asks for no maximise button, only a title, a system menu, a minimise button and a
    // close button.
    MainWidget() : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
        setObjectName(QStringLiteral("Form1"));
        setFont(window_font());
        // For example, a text height of 15 over a design height of 12 gives a scale of 1.25, and a
        // layout width of 100 then becomes 125.
        scale_ = QFontMetrics(font()).height() / double(window_layout::kDesignTextHeight);

        for (const window_layout::Control& c : window_layout::kControls) add(c);
        // The tab order follows the table's order, with labels left out of it.
        for (std::size_t i = 1; i < focusable_.size(); ++i) setTabOrder(focusable_[i - 1], focusable_[i]);

        // The outer bounds less the frame the layout was drawn with (4 pixels
        // each side, a 19-pixel caption).
        const window_layout::Rect& bounds = window_layout::kWindowBounds;
        move(scaled(bounds.left), scaled(bounds.top));
        // The frame is taken off before scaling. For example, bounds of 400 by 300 at scale 1.25
        // give a client area of 392 × 1.25 = 490 by 269 × 1.25 = 336.25, rounded to 336.
        resize(scaled(bounds.width - 8), scaled(bounds.height - 8 - 23));
        // edit() hands out references into edit_boxes_, so the vector is filled once here, after
        // all edits exist, and never grows afterwards.
        for (auto* e : edits_) edit_boxes_.emplace_back(e);
        // check_ stays null if the table holds no CheckBox entry.
        check_box_ = QtCheck(check_);
    }

    void attach(WindowEvents& events) { events_ = &events; }

    // Labels are not in focusable_, so they stay enabled.
    void set_controls_enabled(bool enabled) {
        for (QWidget* control : focusable_) control->setEnabled(enabled);
    }

    void set_ticking(bool on) {
        // The timer is made on the first call, whether on or off, and is parented to this widget,
        // which deletes it; a 500 ms interval gives two ticks a second.
        if (!ticker_) {
            ticker_ = new QTimer(this);
            ticker_->setInterval(500);
            connect(ticker_, &QTimer::timeout, this, [this] {
                if (events_) events_->on_tick();
            });
        }
        if (on) ticker_->start();
        else ticker_->stop();
    }
    // Numbers start at 1 in table order, so at() throws std::out_of_range for 0 or for a number
    // past the last edit.
    EditBox& edit(int number) { return edit_boxes_.at(static_cast<std::size_t>(number - 1)); }
    CheckBox& check_box() { return check_box_; }

protected:
    void closeEvent(QCloseEvent* e) override {
        // With no events attached the window always closes; otherwise the logic can refuse by
        // returning false.
        if (events_ && !events_->on_close_request()) e->ignore();
        else e->accept();
    }

    bool event(QEvent* e) override {
        // The base handler runs first, and only the first WindowActivate moves the focus to the
        // first edit and reports it.
        const bool result = QWidget::event(e);
        if (e->type() == QEvent::WindowActivate && !activated_) {
            activated_ = true;
            edits_.front()->setFocus();
            if (events_) events_->on_first_activation();
        }
        return result;
    }

private:
    // Rounds to the nearest pixel: 10 pixels at scale 1.25 give 12.5, which lround makes 13.
    int scaled(int pixels) const { return static_cast<int>(std::lround(pixels * scale_)); }

    // One control of the layout, created in the table's order.
    void add(const window_layout::Control& c) {
        QWidget* widget = nullptr;
        const QString text = QString::fromUtf8(c.text);
        switch (c.kind) {
        case window_layout::Kind::Label: {
            auto* label = new QLabel(text, this);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            set_background(label, QColor(0x80, 0x80, 0x80));
            widget = label;
            break;
        }
        case window_layout::Kind::Edit: {
            auto* edit = new QLineEdit(text, this);
            if (c.two_characters) edit->setValidator(new TwoCharacters(edit));
            edits_.push_back(edit);
            widget = edit;
            break;
        }
        case window_layout::Kind::Button: {
            auto* button = new QPushButton(text, this);
            button->setAutoDefault(false);
            // Each button captures its own table number by value, so a click reports that number.
            connect(button, &QPushButton::clicked, this, [this, number = c.number] {
                if (events_) events_->on_click(number);
            });
            widget = button;
            break;
        }
        case window_layout::Kind::CheckBox:
            check_ = new QCheckBox(text, this);
            // The check box starts checked whatever the table holds.
            check_->setChecked(true);
            set_background(check_, check_->palette().color(QPalette::Button));
            widget = check_;
            break;
        }
        widget->setObjectName(QString::fromLatin1(c.name));
        // A fixed face replaces the inherited window font for this control only.
        if (c.face == window_layout::Face::Fixed) widget->setFont(fixed_font());
        const window_layout::Rect& r = c.bounds;
        widget->setGeometry(scaled(r.left), scaled(r.top), scaled(r.width), scaled(r.height));
        if (c.kind != window_layout::Kind::Label) focusable_.push_back(widget);
    }

    static void set_background(QWidget* widget, const QColor& color) {
        // Without auto-fill the palette's Window colour would not be painted behind the control.
        widget->setAutoFillBackground(true);
        QPalette p = widget->palette();
        p.setColor(QPalette::Window, color);
        widget->setPalette(p);
    }

    double scale_ = 1.0;
    WindowEvents* events_ = nullptr;
    // This flag ensures that the first-activation work runs once.
    bool activated_ = false;
    std::vector<QLineEdit*> edits_;
    std::vector<QWidget*> focusable_;  // in the tab order
    QCheckBox* check_ = nullptr;
    QTimer* ticker_ = nullptr;
    std::vector<QtEdit> edit_boxes_;
    QtCheck check_box_{nullptr};
};

// The widget is built here, so a QApplication must already exist.
QtWindow::QtWindow(int show_value) : show_value_(show_value), widget_(std::make_unique<MainWidget>()) {}

QtWindow::~QtWindow() {
    // Waits for running work before the members go; a std::thread still joinable when destroyed
    // would call std::terminate.
    if (worker_.joinable()) worker_.join();
}

void QtWindow::attach(WindowEvents& events) { widget_->attach(events); }

void QtWindow::start() {
    MainWidget* w = widget_.get();
    switch (show_value_) {
    // A minimised, non-activating start returns before the single-shot, so the window is never
    // raised or activated.
    case kShowMinimizedNoActivate: w->showMinimized(); return;
    case kShowMaximized: w->showMaximized(); break;
    default: w->show(); break;
    }
    // The zero-delay single-shot runs once the event loop starts, after the window has been shown.
    QTimer::singleShot(0, w, [w] {
        w->raise();
        w->activateWindow();
    });
}

EditBox& QtWindow::edit(int number) { return widget_->edit(number); }
CheckBox& QtWindow::check_box() { return widget_->check_box(); }
void QtWindow::set_title(const std::string& title) { widget_->setWindowTitle(q(title)); }

void QtWindow::request_close() {
    // Queued: the caller runs on to its end; the loop closes the window after.
    QMetaObject::invokeMethod(widget_.get(), &QWidget::close, Qt::QueuedConnection);
}

void QtWindow::minimize_application() { widget_->showMinimized(); }

void QtWindow::show_error(const std::string& caption, const std::string& text) {
    // exec() is modal and runs a nested event loop until OK is pressed.
    QMessageBox box(QMessageBox::Critical, q(caption), q(text), QMessageBox::Ok, widget_.get());
    box.exec();
}

bool QtWindow::shift_down() const {
    // Asks for the keyboard's state at this moment rather than at the last input event.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

void QtWindow::run_in_background(std::function<void()> work, std::function<void()> done) {
    if (worker_.joinable()) worker_.join();
    MainWidget* const widget = widget_.get();
    // work runs off the window's thread, so it must not touch widgets; done runs on the window's
    // thread.
    worker_ = std::thread([this, widget, work = std::move(work), done = std::move(done)]() mutable {
        work();
        // Queued to the window's thread, which first joins this one, so that
        // all the run did is seen there.
        QMetaObject::invokeMethod(
            widget,
            [this, done = std::move(done)] {
                worker_.join();
                done();
            },
            Qt::QueuedConnection);
    });
}

void QtWindow::set_controls_enabled(bool enabled) { widget_->set_controls_enabled(enabled); }

void QtWindow::set_ticking(bool on) { widget_->set_ticking(on); }

void QtWindow::show_warning(const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, q(caption), q(text), QMessageBox::Ok, widget_.get());
    box.exec();
}

std::optional<std::string> QtWindow::select_directory(const std::string& start) {
    FolderDialog dialog(start, widget_.get());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // Cancelling gives nullopt; the chosen path goes through path_bytes so that bytes which are
    // not UTF-8 survive.
    return path_bytes(dialog.path());
}

}  // namespace platform::qt
