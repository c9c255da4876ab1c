#pragma once
// Places each widget by fractions of the parent: top and left edge (rely, relx) and, where given,
// width and height (relwidth, relheight); a missing fraction means the widget's natural size.
// Widgets overlap freely; later siblings are drawn over earlier ones. Whatever runs past the
// parent's edge is cut off.
#include <QLayout>
#include <QList>
#include <optional>

namespace pdftools::gui {

struct Place {
  double rely = 0;
  double relx = 0;
  std::optional<double> relwidth;
  std::optional<double> relheight;
};

class FractionLayout : public QLayout {
 public:
  explicit FractionLayout(QWidget* parent = nullptr);
  ~FractionLayout() override;

  void add(QWidget* widget, const Place& place);

  void addItem(QLayoutItem* item) override;  // natural size at the top left
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  struct Entry {
    QLayoutItem* item;
    Place place;
  };
  QList<Entry> items_;
};

}  // namespace pdftools::gui
