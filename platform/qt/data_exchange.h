// Data exchange between a dialog's controls and its members, in both directions.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace vantrel {

class CDialog;

/// One pass over a dialog's controls: towards the members (saving, with validation) or towards
/// the controls. The first refused value shows its message box and stops the pass.
class DataExchange {
  public:
    DataExchange(CDialog& dialog, bool saveAndValidate)
        : m_dialog(dialog), m_bSaveAndValidate(saveAndValidate) {}

    bool Saving() const { return m_bSaveAndValidate; }
    bool Failed() const { return m_failed; }

    /// Binds a member to its control.
    template <class Widget>
    void Control(int id, Widget*& member);
    /// The control's text, as plain text both ways.
    void Text(int id, std::string& value);
    /// An unsigned number as text; saving refuses text that isn't one, and an empty field.
    void UnsignedText(int id, unsigned& value);
    /// An IP-address field, host order.
    void IpAddress(int id, std::uint32_t& addressHost);
    void Check(int id, bool& value);

  private:
    QWidget* Item(int id) const;
    void Fail(int id, const std::string& message);

    CDialog& m_dialog;
    bool m_bSaveAndValidate;
    bool m_failed = false;
};

template <class Widget>
void DataExchange::Control(int id, Widget*& member) {
    if (m_failed) return;
    member = dynamic_cast<Widget*>(Item(id));
}

}  // namespace vantrel
