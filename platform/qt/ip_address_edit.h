// The IP-address field: four octet boxes, 0 to 255 each, with a host-order value.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

class QLineEdit;

namespace vantrel {

class IpAddressEdit : public QWidget {
  public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    /// Host order: the first dotted octet in the most significant byte. Empty boxes count 0.
    std::uint32_t Address() const;
    void SetAddress(std::uint32_t addressHost);
    /// True when no box holds a digit.
    bool IsBlank() const;
    void Clear();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::array<QLineEdit*, 4> m_octets{};
};

}  // namespace vantrel
