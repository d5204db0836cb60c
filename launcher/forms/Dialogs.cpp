/*
 * Puts the Windows open-file dialog and message box behind two simple calls. A layout's text
 * reaches TOpenDialog through SetProperty, which only stores it; Execute then converts the stored
 * texts to wide strings, fills the system structure and puts the chosen path in FileName.
 * MessageDlg keeps no state and turns a type and a button set into message box flags. Both take
 * their owner window from Application.
 */
#include "launcher/forms/Dialogs.h"

#include <commdlg.h>

#include "launcher/forms/Forms.h"

namespace tav {

namespace Vcl {

bool TOpenDialog::SetProperty(const std::string& name, const TLayoutValue& value) {
  auto is = [&](const char* n) { return SameTextAscii(name, n); };
  if (is("Title")) {
    Title = value.Text;
  } else if (is("Filter")) {
    Filter = value.Text;
  } else if (is("DefaultExt")) {
    DefaultExt = value.Text;
  } else if (is("Options")) {
    static const struct {
      const char* name;
      TOpenOption option;
    } known[] = {{"ofHideReadOnly", ofHideReadOnly},
                 {"ofPathMustExist", ofPathMustExist},
                 {"ofFileMustExist", ofFileMustExist},
                 {"ofEnableSizing", ofEnableSizing}};
    // A layout's list replaces the defaults instead of adding to them: [ofFileMustExist] leaves 4
    // alone and drops the initial 1 | 8.
    Options = 0;
    for (const std::string& item : value.Items) {
      bool found = false;
      for (const auto& k : known)
        if (SameTextAscii(item, k.name)) {
          Options |= k.option;
          found = true;
        }
      // An unknown option fails the whole property, though the options before it are already set.
      if (!found) return false;
    }
  } else {
    return TComponent::SetProperty(name, value);
  }
  return true;
}

bool TOpenDialog::Execute() {
  // The filter's "|" separators become the zero characters the dialog expects.
  std::wstring filter = WideFromText(Filter);
  for (wchar_t& c : filter)
    if (c == L'|') c = L'\0';
  // The dialog finds the end of the list by an empty string, so "Text|*.txt" must end as Text,
  // zero, *.txt, zero, zero.
  filter.append(2, L'\0');
  std::wstring title = WideFromText(Title);
  std::wstring defaultExt = WideFromText(DefaultExt);
  std::wstring file = WideFromAnsi(FileName);
  // One buffer serves both ways: it enters with the previous FileName as the suggestion and comes
  // back with the choice, with room for 260 * 4 = 1040 characters.
  file.resize(MAX_PATH * 4, L'\0');

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = Application->OwnerWindow();
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = defaultExt.empty() ? nullptr : defaultExt.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR;
  if (Options & ofHideReadOnly) ofn.Flags |= OFN_HIDEREADONLY;
  if (Options & ofPathMustExist) ofn.Flags |= OFN_PATHMUSTEXIST;
  if (Options & ofFileMustExist) ofn.Flags |= OFN_FILEMUSTEXIST;
  if (Options & ofEnableSizing) ofn.Flags |= OFN_ENABLESIZING;
  // False covers cancelling as well as a failed call; FileName then keeps its old value.
  if (!GetOpenFileNameW(&ofn)) return false;
  file.resize(wcslen(file.c_str()));
  FileName = AnsiFromWide(file);
  return true;
}

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
               int /*helpContext*/) {
  static const struct {
    const wchar_t* caption;
    UINT icon;
  } kinds[] = {{L"Warning", MB_ICONWARNING},
               {L"Error", MB_ICONERROR},
               {L"Information", MB_ICONINFORMATION},
               {L"Confirm", MB_ICONQUESTION},
               {L"", 0}};
  // Indexed by the enum's value, so the rows must stay in the order of TMsgDlgType.
  const auto& kind = kinds[type];
  std::wstring caption = type == mtCustom ? WideFromText(Application->Title) : kind.caption;
  UINT flags = kind.icon;
  // Yes and No count only as a pair: 1 | 2 | 8 gives Yes/No/Cancel, 1 | 2 gives Yes/No, and 4 | 8
  // falls through to OK/Cancel.
  if ((buttons & mbYes) && (buttons & mbNo))
    flags |= (buttons & mbCancel) ? MB_YESNOCANCEL : MB_YESNO;
  else if (buttons & mbCancel)
    flags |= MB_OKCANCEL;
  else
    flags |= MB_OK;
  return MessageBoxW(Application->OwnerWindow(), WideFromText(text).c_str(), caption.c_str(),
                     flags);
}

}  // namespace Vcl

}  // namespace tav
