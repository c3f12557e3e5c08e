// The fit check of a window, shared by the module tests: a window is faulty
// where a caption, label, button or column title needs more width than its
// control has, where a list column cuts a figure or a date, where an edit
// or combo box shows less than the whole of its text, where two visible
// controls of one parent overlap, where the window reaches past the
// screen (1280x800 unless given) or opens partly off it, or where the window is laid out
// in a monospaced font. ListEntryFitFaults adds the drop-down lists whose
// box would cut one of their entries once it is chosen; DisplayFormFaults
// the dates, amounts and flags not in their display form; GridCellFaults
// the data grid columns that cut a date or an amount, or would cut the
// widest one their field can show, or a text column that would cut its
// field full or cuts a code it shows.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSize>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/ui/control.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "report_fit.h"

namespace kt7::testsupport {

inline std::string WidgetName(const QWidget* w) {
  std::string name = w->objectName().toStdString();
  if (const TControl* control = ControlOfWidget(const_cast<QWidget*>(w));
      name.empty() && control != nullptr)
    name = control->Name();
  return name.empty() ? std::string(w->metaObject()->className()) : name;
}

inline std::string RectText(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
         std::to_string(r.x()) + "+" + std::to_string(r.y());
}

// Whether `w` is a control's own widget (not a part of one).
inline bool IsControlWidget(QWidget* w) {
  TControl* control = ControlOfWidget(w);
  return control != nullptr && control->Widget() == w;
}

inline int TextWidth(const QWidget* w, const QString& text) {
  QString plain = text;
  plain.remove('&');
  int widest = 0;
  for (const QString& line : plain.split('\n'))
    widest = std::max(widest, w->fontMetrics().horizontalAdvance(line));
  return widest;
}

// The width an edit box shows its text in: inside its frame and its text
// margins, less the two pixels a line edit keeps clear at either side.
inline int EditTextRoom(const QLineEdit* edit) {
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = edit->rect();
  option.lineWidth = edit->hasFrame()
                         ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                         : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  option.features = QStyleOptionFrame::None;
  const QRect contents = edit->style()
                             ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                             .marginsRemoved(edit->textMargins());
  return contents.width() - 2 * 2;
}

// The width a combo box shows its current choice in.
inline int ComboTextRoom(const QComboBox* combo) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.rect = combo->rect();
  option.editable = combo->isEditable();
  option.frame = combo->hasFrame();
  return combo->style()
      ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
      .width();
}

// The widest text `field` can show in a grid cell of `view`, for the dates
// and amounts a cell must never cut: a date of each month in the field's
// display form, and an amount of 999,999,999.99 either way (a debit and a
// credit are told apart by what follows the figure). Empty for the fields
// of other kinds, and for figures not shown as amounts (hours, counts).
inline QString WidestShown(const TField* field, const QWidget* view) {
  std::vector<std::string> shown;
  if (auto* date = dynamic_cast<const TDateTimeField*>(field);
      date != nullptr && field->DataType() != ftTime && !date->DisplayFormat.empty()) {
    for (int month = 1; month <= 12; ++month)
      shown.push_back(FormatDateTime(date->DisplayFormat, EncodeDate(2088, month, 28)));
  } else if (auto* number = dynamic_cast<const TNumericField*>(field); number != nullptr) {
    const bool money = field->DataType() == ftCurrency || field->DataType() == ftBCD ||
                       number->DisplayFormat.find("#,#") != std::string::npos;
    if (money && !number->DisplayFormat.empty())
      for (double value : {999999999.99, -999999999.99})
        shown.push_back(FormatFloat(number->DisplayFormat, value));
  }
  QString widest;
  for (const std::string& text : shown)
    if (const QString t = QString::fromStdString(text);
        TextWidth(view, t) > TextWidth(view, widest))
      widest = t;
  return widest;
}

// The text a grid column of the text field `field` must show whole when the
// field is full: as many characters as the field holds, in the mix they are
// written in. A code (ten characters or fewer: numbers of accounts,
// customers and documents, sources) is written in capitals and digits, a
// name or a description in words of capitals, lower-case letters and
// blanks. A run of W's would be no one's name, and would ask every column
// for half as much again as the longest real name needs.
inline QString FullLengthText(const TField* field) {
  const int size = field->Size();
  if (size <= 0) return {};
  static const char kCode[] = "NORTHWIND0123BAKERY4567";
  static const char kName[] = "Accumulated Depreciation Equipment for Northwind Bakery Supplies ";
  const char* mix = size <= 10 ? kCode : kName;
  const size_t length = size <= 10 ? sizeof kCode - 1 : sizeof kName - 1;
  QString text;
  for (int i = 0; i < size; ++i) text += QLatin1Char(mix[static_cast<size_t>(i) % length]);
  return text;
}

// The faults of the window `window` (shown), each naming it and the control,
// on a screen of `screen` pixels.
inline std::vector<std::string> WindowFitFaults(const std::string& name, QWidget* window,
                                                QSize screen = QSize(1280, 800)) {
  std::vector<std::string> faults;
  const QRect frame = window->frameGeometry();
  const std::string size = std::to_string(screen.width()) + "x" + std::to_string(screen.height());
  if (frame.width() > screen.width() || frame.height() > screen.height())
    faults.push_back(name + ": " + std::to_string(frame.width()) + "x" +
                     std::to_string(frame.height()) + " does not fit a " + size + " screen");
  else if (!QRect(QPoint(0, 0), screen).contains(frame))
    faults.push_back(name + ": opens at " + RectText(frame) + ", partly off a " + size + " screen");
  // A place left to the window system is wherever it cascades to, on a
  // real desktop past the bottom of the screen as often as not.
  if (!window->testAttribute(Qt::WA_Moved))
    faults.push_back(name + ": opens where the window system puts it, not where the program does");
  if (const QFontInfo font(window->font()); font.fixedPitch())
    faults.push_back(name + ": laid out in the monospaced font " + font.family().toStdString());
  const QList<QWidget*> widgets = window->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    // Only the program's controls: the parts Qt builds them of are its own.
    if (!IsControlWidget(w) || !w->isVisibleTo(window) || w->width() <= 0) continue;
    const std::string where = name + "." + WidgetName(w) + ": ";
    int needed = 0;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (!label->wordWrap() && label->pixmap().isNull()) {
        text = label->text();
        needed = TextWidth(w, text) + 2 * label->margin();
      } else if (const int high = label->heightForWidth(label->width());
                 label->pixmap().isNull() && !label->text().isEmpty() && high > label->height()) {
        // A wrapped text loses its last lines below its box.
        faults.push_back(name + "." + WidgetName(w) + ": \"" + label->text().toStdString() +
                         "\" needs " + std::to_string(high) + " of height, has " +
                         std::to_string(label->height()));
      }
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
      text = box->text();
      if (!text.isEmpty()) needed = TextWidth(w, text) + 18;
    } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
      text = radio->text();
      if (!text.isEmpty()) needed = TextWidth(w, text) + 18;
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      text = button->text();
      if (!text.isEmpty()) needed = TextWidth(w, text) + 6;
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      text = group->title();
      if (!text.isEmpty()) needed = TextWidth(w, text) + 8;
    }
    // What a box shows must show whole, or the user reads part of it.
    QString shown;
    int room = 0;
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      shown = edit->displayText();
      room = EditTextRoom(edit);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      shown = combo->currentText();
      room = ComboTextRoom(combo);
    }
    if (!shown.isEmpty() && TextWidth(w, shown) > room)
      faults.push_back(where + "shows \"" + shown.toStdString() + "\" in " + std::to_string(room) +
                       " of the " + std::to_string(TextWidth(w, shown)) + " it needs");
    if (needed > w->width())
      faults.push_back(where + "\"" + text.toStdString() + "\" needs " + std::to_string(needed) +
                       " of " + std::to_string(w->width()));
    if (auto* view = qobject_cast<QTableView*>(w)) {
      QHeaderView* header = view->horizontalHeader();
      QAbstractItemModel* model = view->model();
      if (model == nullptr) continue;
      for (int c = 0; c < model->columnCount(); ++c) {
        if (view->isColumnHidden(c) || header->sectionSize(c) <= 0) continue;
        const int room = header->sectionSize(c);
        const QString title = model->headerData(c, Qt::Horizontal).toString();
        if (header->isVisible() && TextWidth(header, title) + 6 > room)
          faults.push_back(where + "column title \"" + title.toStdString() + "\" needs " +
                           std::to_string(TextWidth(header, title) + 6) + " of " +
                           std::to_string(room));
        const int rows = std::min(model->rowCount(), 30);
        for (int r = 0; r < rows; ++r) {
          const QString cell = model->data(model->index(r, c)).toString();
          if (!LooksLikeFigure(cell.toStdString())) continue;
          if (TextWidth(view, cell) + 4 > room) {
            faults.push_back(where + "column \"" + title.toStdString() + "\" cuts \"" +
                             cell.toStdString() + "\" (" + std::to_string(room) + " wide)");
            break;
          }
        }
      }
    }
  }
  // Overlaps: visible siblings whose rectangles meet.
  for (QWidget* parent : widgets + QList<QWidget*>{window}) {
    if (!parent->isVisibleTo(window) && parent != window) continue;
    std::vector<QWidget*> children;
    for (QObject* o : parent->children())
      if (auto* c = qobject_cast<QWidget*>(o); c != nullptr && IsControlWidget(c) &&
                                               !c->isWindow() && c->isVisibleTo(window) &&
                                               c->width() > 0 && c->height() > 0)
        children.push_back(c);
    for (size_t i = 0; i < children.size(); ++i)
      for (size_t j = i + 1; j < children.size(); ++j) {
        const QRect a = children[i]->geometry(), b = children[j]->geometry();
        const QRect both = a.intersected(b);
        if (both.width() > 1 && both.height() > 1)
          faults.push_back(name + ": " + WidgetName(children[i]) + " and " +
                           WidgetName(children[j]) + " overlap at " + RectText(both));
      }
  }
  return faults;
}

// The data grids of the window `window` (shown) whose columns cut a date
// or a figure they show now, or would cut the widest date or amount their
// field can show (WidestShown), each fault naming the window and the grid.
inline std::vector<std::string> GridCellFaults(const std::string& name, QWidget* window) {
  std::vector<std::string> faults;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    auto* grid = dynamic_cast<TDBGrid*>(ControlOfWidget(w));
    if (grid == nullptr || grid->Widget() != w || !w->isVisibleTo(window)) continue;
    QTableView* view = grid->View();
    QAbstractItemModel* model = view->model();
    const std::vector<TColumn*> columns = grid->VisibleColumns();
    for (int c = 0; c < model->columnCount() && c < static_cast<int>(columns.size()); ++c) {
      const TField* field = columns[static_cast<size_t>(c)]->Field();
      const int room = view->horizontalHeader()->sectionSize(c);
      if (field == nullptr || view->isColumnHidden(c) || room <= 0) continue;
      const std::string where = name + "." + WidgetName(w) + ": column \"" +
                                model->headerData(c, Qt::Horizontal).toString().toStdString() +
                                "\" ";
      if (const QString widest = WidestShown(field, view);
          !widest.isEmpty() && TextWidth(view, widest) + 4 > room)
        faults.push_back(where + "would cut \"" + widest.toStdString() + "\" (" +
                         std::to_string(room) + " wide)");
      // A text column the window sized to its field shows the field full;
      // one given a width of its own may cut a long name, but never a code
      // it shows now ("AR …" reads as no source at all).
      if (auto* text = dynamic_cast<const TStringField*>(field); text != nullptr) {
        const QString full = FullLengthText(field);
        if (!columns[static_cast<size_t>(c)]->HasWidth() && TextWidth(view, full) + 4 > room)
          faults.push_back(where + "would cut \"" + full.toStdString() + "\" (" +
                           std::to_string(room) + " wide)");
        for (int r = 0; r < std::min(model->rowCount(), 30) && field->Size() <= 10; ++r) {
          const QString cell = model->data(model->index(r, c)).toString();
          if (TextWidth(view, cell) + 4 > room) {
            faults.push_back(where + "cuts the code \"" + cell.toStdString() + "\" (" +
                             std::to_string(room) + " wide)");
            break;
          }
        }
      }
      // What the field holds makes a figure, not how the text looks: a
      // name may be all digits.
      const bool dated = field->DataType() == ftDate || field->DataType() == ftDateTime;
      const bool numeric = dynamic_cast<const TNumericField*>(field) != nullptr;
      for (int r = 0; r < std::min(model->rowCount(), 30); ++r) {
        const QString cell = model->data(model->index(r, c)).toString();
        if ((dated || (numeric && LooksLikeFigure(cell.toStdString()))) &&
            TextWidth(view, cell) + 4 > room) {
          faults.push_back(where + "cuts \"" + cell.toStdString() + "\" (" + std::to_string(room) +
                           " wide)");
          break;
        }
      }
    }
  }
  return faults;
}

// The drop-down lists of the window `window` (shown) whose box would show
// one of their entries cut once it is chosen: the widest entry sizes a box,
// not the one chosen now. Each fault names the window and the list.
inline std::vector<std::string> ListEntryFitFaults(const std::string& name, QWidget* window) {
  std::vector<std::string> faults;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    auto* combo = qobject_cast<QComboBox*>(w);
    if (combo == nullptr || !IsControlWidget(w) || !w->isVisibleTo(window) || w->width() <= 0)
      continue;
    QString widest;
    int widest_width = 0;
    for (int i = 0; i < std::min(combo->count(), 1000); ++i)
      if (const int width = TextWidth(w, combo->itemText(i)); width > widest_width) {
        widest = combo->itemText(i);
        widest_width = width;
      }
    if (const int room = ComboTextRoom(combo); widest_width > room)
      faults.push_back(name + "." + WidgetName(w) + ": would show its entry \"" +
                       widest.toStdString() + "\" in " + std::to_string(room) + " of the " +
                       std::to_string(widest_width) + " it needs");
  }
  return faults;
}

// Whether `shown`, the text a grid cell or an unfocused box shows for
// `field`, is in the form the program shows such values in; empty when it
// is, else what is wrong. Dates show "dd mmm yy", years four digits, money
// without the locale's currency sign (debits and credits told apart by
// "CR" or by brackets), flags as their own words, never "True" or "False".
inline std::string DisplayFormFault(const TField* field, const QString& shown) {
  if (shown.isEmpty()) return {};
  struct Form {
    bool (*applies)(const TField*);
    const char* pattern;
    const char* wanted;
  };
  static const Form forms[] = {
      {[](const TField* f) { return f->DataType() == ftDate || f->DataType() == ftDateTime; },
       R"(^\d\d [A-Z][a-z][a-z] \d\d(\d\d)?$)", "a date as \"dd mmm yy\""},
      {[](const TField* f) { return f->FieldName() == "GLYear"; }, R"(^\d{4}$)",
       "a year in four digits"},
      {[](const TField* f) {
         return f->DataType() == ftCurrency || f->DataType() == ftFloat || f->DataType() == ftBCD;
       },
       R"(^\(?-?[\d,]*\.?\d*\)?(CR)?%?$)", "a figure without a currency sign"},
      {[](const TField* f) { return f->DataType() == ftBoolean; }, R"(^(?!True$|False$).*$)",
       "a flag as its word, not True or False"},
  };
  for (const Form& form : forms) {
    if (!form.applies(field)) continue;
    if (!QRegularExpression(QString::fromLatin1(form.pattern)).match(shown).hasMatch())
      return std::string("shows \"") + shown.toStdString() + "\" for " + form.wanted;
  }
  return {};
}

// The grid cells and data boxes of the window `window` (shown) whose dates,
// years, amounts or flags are not in the program's display form (see
// DisplayFormFault). A box is checked as it shows without the focus.
inline std::vector<std::string> DisplayFormFaults(const std::string& name, QWidget* window) {
  std::vector<std::string> faults;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!IsControlWidget(w) || !w->isVisibleTo(window)) continue;
    TControl* control = ControlOfWidget(w);
    const std::string where = name + "." + WidgetName(w) + ": ";
    if (auto* edit = dynamic_cast<TDBEdit*>(control)) {
      auto* line = qobject_cast<QLineEdit*>(w);
      if (edit->Field() == nullptr || line == nullptr || line->hasFocus()) continue;
      if (const std::string f = DisplayFormFault(edit->Field(), line->displayText()); !f.empty())
        faults.push_back(where + f);
    } else if (auto* grid = dynamic_cast<TDBGrid*>(control)) {
      QAbstractItemModel* model = grid->View()->model();
      const std::vector<TColumn*> columns = grid->VisibleColumns();
      for (int c = 0; c < model->columnCount() && c < static_cast<int>(columns.size()); ++c) {
        const TField* field = columns[static_cast<size_t>(c)]->Field();
        if (field == nullptr) continue;
        for (int r = 0; r < std::min(model->rowCount(), 30); ++r) {
          const QString cell = model->data(model->index(r, c)).toString();
          if (const std::string f = DisplayFormFault(field, cell); !f.empty()) {
            faults.push_back(where + "column \"" + field->FieldName() + "\" " + f);
            break;
          }
        }
      }
    }
  }
  return faults;
}

}  // namespace kt7::testsupport
