// The settings dialog on Windows: the modal dialog "ComPropertiesDlg" that begins every
// interactive pass, and the file-open dialog behind its Browse button.
#include <windows.h>
// The common controls and dialogs build on the types that windows.h declares.
#include <commctrl.h>
#include <commdlg.h>

#include <array>
#include <cstddef>

#include "resource.h"
#include "settings/code_page_win32.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "ui/dialog_fields.h"
#include "ui/instance_win32.h"
#include "ui/run_state.h"
#include "ui/settings_dialog.h"

namespace zarnek::ui {

namespace {

using FieldText = std::array<char, kFieldTextSize>;

// Description and pattern pairs, each NUL-terminated; the literal's own NUL ends the list.
constexpr char kFilter[] = "Lookup data files {*.TXT}\0*.TXT\0All files {*.*}\0*.*\0";

// The file chooser's request, one for the program, cleared before each use.
OPENFILENAMEA chooserRequest;

// What the dialog shows and edits, taken from the program's settings record when it opens and
// given back to it only at OK: Browse and the port field change this copy, so that Close, and a
// name that OK refuses, leave the record's name as it was loaded, not the one last browsed.
settings::SettingsRecord draft;

// The 4.0 layout (OPENFILENAME_SIZE_VERSION_400A), which ends at lpTemplateName: 76 bytes in a
// 32-bit build. The fields that later layouts add would be zero anyway. GetOpenFileNameA takes
// only the sizes of its own layouts, and on x64 this one is larger, so the size is computed
// here rather than written as 76; sizeof(OPENFILENAMEA) would ask for the newer layout.
constexpr DWORD kRequestSize = offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR);
static_assert(sizeof(void*) != 4 || kRequestSize == 76);

bool ChooseLookupFile() {
    auto& record = draft;
    chooserRequest = {};
    chooserRequest.lStructSize = kRequestSize;
    chooserRequest.hwndOwner = GetActiveWindow();
    chooserRequest.lpstrFilter = kFilter;
    chooserRequest.nFilterIndex = 1;
    // The dialog's name is the one offered, and the chosen path is written back into it.
    // The whole buffer: a name of 256 to 259 characters is chosen whole, as OK and the command
    // line take it.
    chooserRequest.lpstrFile = record.fileName.data();
    chooserRequest.nMaxFile = static_cast<DWORD>(record.fileName.size());
    chooserRequest.lpstrInitialDir = settings::programDirectory.data();
    // Without OFN_NOCHANGEDIR the chooser leaves the process in the folder it last showed, even
    // after Cancel, and a relative saved name that opened before would name another file.
    chooserRequest.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    chooserRequest.lpstrDefExt = "TXT";
    // A failure may leave the buffer written (FNERR_BUFFERTOOSMALL puts the size needed in its
    // first bytes): the dialog's name is put back.
    const settings::PathBuffer offered = record.fileName;
    if (GetOpenFileNameA(&chooserRequest) != FALSE) return true;
    record.fileName = offered;
    return false;
}

void FillList(HWND dialog, int id, const char* const* labels, std::size_t count, int selected) {
    SendDlgItemMessageA(dialog, id, CB_RESETCONTENT, 0, 0);
    for (std::size_t i = 0; i < count; ++i) {
        SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(labels[i]));
    }
    SendDlgItemMessageA(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void Initialise(HWND dialog) {
    draft = settings::settingsRecord;
    const auto& record = draft;
    // Setting a field's text is a change like typing: EN_CHANGE enables OK and corrects the
    // port before the dialog is shown.
    SetDlgItemTextA(
        dialog, IDC_FILE_NAME,
        record.fileName[0] != '\0' ? record.fileName.data() : settings::programDirectory.data());
    SendDlgItemMessageA(dialog, IDC_PORT_UPDOWN, UDM_SETRANGE, 0,
                        MAKELONG(settings::kMaxPort, settings::kMinPort));
    SetDlgItemInt(dialog, IDC_PORT, static_cast<UINT>(record.portNumber), TRUE);
    FillList(dialog, IDC_RATE_LIST, kRateLabels.data(), kRateLabels.size(), record.rateIndex);
    FillList(dialog, IDC_LINK_LIST, kLinkLabels.data(), kLinkLabels.size(),
             static_cast<int>(record.linkMode));
    ResetRunState();
}

void Confirm(HWND dialog) {
    auto& record = draft;
    // Read as UTF-16, so that a character which the code page cannot hold is seen rather than
    // turned into '?' or a look-alike, which would name another file. A name that does not fit
    // the record, or holds such a character, is refused whole: the record keeps the name it
    // had when the dialog opened (not one browsed since), the settings file too, and the pass
    // fails as for a file that does not open. One unit more than a name can have tells a
    // longer text from one that fits.
    record.fileName = settings::settingsRecord.fileName;
    std::array<wchar_t, settings::kMaxPath + 2> wide{};
    const int units =
        GetDlgItemTextW(dialog, IDC_FILE_NAME, wide.data(), static_cast<int>(wide.size()));
    std::array<char, settings::kMaxPath + 1> name{};
    const int bytes = units < 0
                          ? -1
                          : settings::WideToCodePage(wide.data(), static_cast<std::size_t>(units),
                                                     name.data(), name.size());
    settings::fileNameRejected =
        bytes < 0 || TakeFileName({name.data(), static_cast<std::size_t>(bytes)}, '\\',
                                  record.fileName) != NameFault::None;
    // The port field's change handling keeps it at 1 to 255, so whether it reads as a number
    // need not be asked here.
    record.portNumber = static_cast<std::int32_t>(GetDlgItemInt(dialog, IDC_PORT, nullptr, FALSE));
    record.rateIndex =
        static_cast<std::int32_t>(SendDlgItemMessageA(dialog, IDC_RATE_LIST, CB_GETCURSEL, 0, 0));
    record.linkMode = static_cast<settings::LinkMode>(
        SendDlgItemMessageA(dialog, IDC_LINK_LIST, CB_GETCURSEL, 0, 0));
    record.notifySuccess = 1;
    settings::settingsRecord = record;
    settings::SaveSettings();
    EndDialog(dialog, kDialogOk);
}

void NameChanged(HWND dialog) {
    FieldText name{};
    const int length =
        GetDlgItemTextA(dialog, IDC_FILE_NAME, name.data(), static_cast<int>(name.size()));
    // Blanks alone are no name once OK has taken them off.
    const bool named =
        length > 0 && !TrimBlanks({name.data(), static_cast<std::size_t>(length)}).empty();
    EnableWindow(GetDlgItem(dialog, IDOK), named ? TRUE : FALSE);
}

void PortChanged(HWND dialog) {
    BOOL translated = FALSE;
    const UINT number = GetDlgItemInt(dialog, IDC_PORT, &translated, FALSE);
    FieldText text{};
    GetDlgItemTextA(dialog, IDC_PORT, text.data(), static_cast<int>(text.size()));
    const PortCorrection fix = CorrectPortField({number, translated != FALSE}, text.data());
    // The new text is a change too: the handling runs once more, inside this call, and finds
    // the field as it must be.
    if (fix.rewrite) SetDlgItemInt(dialog, IDC_PORT, static_cast<UINT>(fix.value), TRUE);
    draft.portNumber = fix.value;
}

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        Initialise(dialog);
        // The platform gives the focus to the first tab stop, the Browse button.
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    // Esc and the title bar's close box arrive as IDCANCEL.
    switch (LOWORD(wParam)) {
        case IDOK:
            // Enter reaches here as IDOK too; a disabled OK (no file name) takes nothing.
            if (IsWindowEnabled(GetDlgItem(dialog, IDOK))) Confirm(dialog);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, kDialogClose);
            return TRUE;
        case IDC_BROWSE:
            if (ChooseLookupFile()) {
                SetDlgItemTextA(dialog, IDC_FILE_NAME, draft.fileName.data());
            }
            return TRUE;
        case IDC_FILE_NAME:
            if (HIWORD(wParam) != EN_CHANGE) return FALSE;
            NameChanged(dialog);
            return TRUE;
        case IDC_PORT:
            if (HIWORD(wParam) != EN_CHANGE) return FALSE;
            PortChanged(dialog);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int RunSettingsDialog() {
    const INT_PTR result =
        DialogBoxParamA(ui::instanceHandle, "ComPropertiesDlg", GetFocus(), SettingsDialogProc, 0);
    // A dialog that cannot be shown (-1, or 0 for an unusable owner) ends the program as Close
    // does: a pass must not start with settings that nobody confirmed.
    return result == kDialogOk ? kDialogOk : kDialogClose;
}

}  // namespace zarnek::ui
