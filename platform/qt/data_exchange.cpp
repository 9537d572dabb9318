// Data exchange over Qt widgets.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "platform/dialog.h"

namespace vantrel {

// Moves values between Qt controls and a dialog's members, one call for each control, in the
// direction set by m_bSaveAndValidate. A control that is missing or of another class leaves the
// value alone. After a failure the later calls return at once, so members saved before it keep
// their new values and the rest their old ones. While input controls are filled their signals are
// blocked, so that loading a value doesn't pass for an edit.
void DataExchange::Text(int id, std::string& value) {
    if (m_failed) return;
    QWidget* control = m_dialog.GetDlgItem(id);
    if (auto* edit = dynamic_cast<QLineEdit*>(control)) {
        if (m_bSaveAndValidate) {
            value = edit->text().toStdString();
        } else {
            const QSignalBlocker blocker(edit);
            edit->setText(QString::fromStdString(value));
        }
    } else if (auto* label = dynamic_cast<QLabel*>(control)) {
        if (m_bSaveAndValidate) {
            value = label->text().toStdString();
        } else {
            label->setText(QString::fromStdString(value));
        }
    }
}

void DataExchange::UnsignedText(int id, unsigned& value) {
    if (m_failed) return;
    auto* edit = dynamic_cast<QLineEdit*>(m_dialog.GetDlgItem(id));
    if (edit == nullptr) return;
    if (!m_bSaveAndValidate) {
        const QSignalBlocker blocker(edit);
        edit->setText(QString::number(value));
        return;
    }
    bool ok = false;
    const unsigned long number = edit->text().trimmed().toULong(&ok);
    // Where unsigned long has 64 bits, 4294967296 parses without error and has to be refused by
    // its size. Empty text fails the parse itself.
    if (!ok || number > 0xFFFFFFFFul) {
        Fail(id, "Please enter an unsigned integer.");
        return;
    }
    value = static_cast<unsigned>(number);
}

void DataExchange::IpAddress(int id, std::uint32_t& addressHost) {
    if (m_failed) return;
    auto* field = dynamic_cast<IpAddressEdit*>(m_dialog.GetDlgItem(id));
    if (field == nullptr) return;
    if (m_bSaveAndValidate) {
        addressHost = field->Address();
    } else {
        const QSignalBlocker blocker(field);
        field->SetAddress(addressHost);
    }
}

void DataExchange::Check(int id, bool& value) {
    if (m_failed) return;
    auto* box = dynamic_cast<QAbstractButton*>(m_dialog.GetDlgItem(id));
    if (box == nullptr) return;
    if (m_bSaveAndValidate) {
        value = box->isChecked();
    } else {
        const QSignalBlocker blocker(box);
        box->setChecked(value);
    }
}

}  // namespace vantrel
