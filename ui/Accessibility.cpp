#include "ui/Accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>
#include <QTextEdit>
#include <algorithm>

namespace telvar::ui {

namespace {

// What screen readers see of a ValueScrollBar: a scroll bar whose value reads as the window
// shows it. (Qt's own interface for scroll bars reads the value as a decimal number.)
class ValueScrollBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ValueScrollBarAccessible(ValueScrollBar* bar)
      : QAccessibleWidget(bar, QAccessible::ScrollBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return Bar()->ValueText();
    return QAccessibleWidget::text(kind);
  }

  QVariant currentValue() const override { return Bar()->value(); }
  void setCurrentValue(const QVariant& value) override { Bar()->setValue(value.toInt()); }
  QVariant maximumValue() const override { return Bar()->maximum(); }
  QVariant minimumValue() const override { return Bar()->minimum(); }
  QVariant minimumStepSize() const override { return Bar()->singleStep(); }

 private:
  ValueScrollBar* Bar() const { return static_cast<ValueScrollBar*>(widget()); }
};

QAccessibleInterface* ValueScrollBarFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(ValueScrollBar::staticMetaObject.className())) {
    if (auto* bar = qobject_cast<ValueScrollBar*>(object)) return new ValueScrollBarAccessible(bar);
  }
  return nullptr;
}

// Qt marks a window once Tab or a shortcut has moved the focus in it, and unmarks it whenever
// the window is shown; the mark decides whether the style draws the focus of options and check
// boxes. This puts it back at every showing and activation.
class KeyboardFocusMarker : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)
      static_cast<QWidget*>(watched)->setAttribute(Qt::WA_KeyboardFocusChange);
    return false;
  }
};

// A group of options is one stop for Tab, as on Windows: the checked option (each, while none
// is); the arrows move within the group. Qt stops at the first option of the group instead.
void UpdateTabStops(QRadioButton* member) {
  QList<QRadioButton*> group;
  for (QRadioButton* option :
       member->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
    if (option->autoExclusive()) group << option;
  }
  const bool anyChecked =
      std::any_of(group.cbegin(), group.cend(), [](QRadioButton* o) { return o->isChecked(); });
  for (QRadioButton* option : group)
    option->setFocusPolicy(!anyChecked || option->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

}  // namespace

ValueScrollBar::ValueScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(ValueScrollBarFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QScrollBar::valueChanged, this, &ValueScrollBar::UpdateDescription);
  UpdateDescription();
}

void ValueScrollBar::SetValueText(std::function<QString(int)> format) {
  format_ = std::move(format);
  UpdateDescription();
}

QString ValueScrollBar::ValueText() const {
  return format_ ? format_(value()) : QString::number(value());
}

void ValueScrollBar::UpdateDescription() {
  setAccessibleDescription(ValueText());
}

void ValueScrollBar::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() & ~Qt::KeypadModifier) {
    QScrollBar::keyPressEvent(event);
    return;
  }
  // On a right-to-left screen the bar is mirrored, and so are Left and Right.
  const bool mirrored = isRightToLeft();
  SliderAction action = SliderNoAction;
  switch (event->key()) {
    case Qt::Key_Left:
      action = mirrored ? SliderSingleStepAdd : SliderSingleStepSub;
      break;
    case Qt::Key_Right:
      action = mirrored ? SliderSingleStepSub : SliderSingleStepAdd;
      break;
    case Qt::Key_Up:
      action = SliderSingleStepSub;
      break;
    case Qt::Key_Down:
      action = SliderSingleStepAdd;
      break;
    case Qt::Key_PageUp:
      action = SliderPageStepSub;
      break;
    case Qt::Key_PageDown:
      action = SliderPageStepAdd;
      break;
    case Qt::Key_Home:
      action = SliderToMinimum;
      break;
    case Qt::Key_End:
      action = SliderToMaximum;
      break;
    default:
      QScrollBar::keyPressEvent(event);
      return;
  }
  triggerAction(action);
  event->accept();
}

void ValueScrollBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  if (!hasFocus()) return;
  // A solid frame in the highlight colour round the thumb: the styles' own focus frames are
  // faint, and none of them is drawn on a scroll bar.
  QStyleOptionSlider bar;
  initStyleOption(&bar);
  const QRect thumb =
      style()->subControlRect(QStyle::CC_ScrollBar, &bar, QStyle::SC_ScrollBarSlider, this);
  QPainter painter(this);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(thumb).adjusted(1, 1, -1, -1));
}

void NameScrollArea(QAbstractScrollArea* area, const QString& name) {
  area->setAccessibleName(name);
  area->verticalScrollBar()->setAccessibleName(name + QStringLiteral(" vertical"));
  area->horizontalScrollBar()->setAccessibleName(name + QStringLiteral(" horizontal"));
}

void MakeReadableByKeyboard(QAbstractScrollArea* area) {
  if (auto* text = qobject_cast<QTextEdit*>(area)) {
    text->setTextInteractionFlags(text->textInteractionFlags() | Qt::TextSelectableByKeyboard);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(area)) {
    plain->setTextInteractionFlags(plain->textInteractionFlags() | Qt::TextSelectableByKeyboard);
  }
}

void SetUpKeyboard(QWidget* window) {
  window->installEventFilter(new KeyboardFocusMarker(window));
  for (QRadioButton* option : window->findChildren<QRadioButton*>()) {
    if (!option->autoExclusive()) continue;
    QObject::connect(option, &QRadioButton::toggled, option, [option] { UpdateTabStops(option); });
    UpdateTabStops(option);
  }
}

QPushButton* NamedButton(QWidget* parent, const char* objectName, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setAutoDefault(false);
  return button;
}

QLabel* CaptionFor(QWidget* parent, const QString& caption, QWidget* control) {
  auto* label = new QLabel(caption, parent);
  label->setBuddy(control);
  return label;
}

}  // namespace telvar::ui
