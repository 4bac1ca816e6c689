/*
 * Builds the package's HTML dialog and drives the user through it. The constructor picks the main
 * or details page, OnInitDialog copies the runner's texts into members and trims the package name,
 * and OnDocumentComplete fills the page that just loaded from those members. The click handlers
 * run the install or the extraction through the runner, then navigate to the result page, where
 * m_nPendingAction (1 for extraction, 2 for install) chooses the message and link. A main dialog
 * can own one modeless details window of the same class; the child asks its parent to delete it
 * once its window is gone.
 */
#include "app/UpdateDialog.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/DialogTexts.h"
#include "common/Convert.h"
#include "common/DataFolders.h"
#include "common/HelperTexts.h"
#include "common/Trace.h"
#include "platform/system/OwnImage.h"
#include "platform/system/PrivateFiles.h"
#include "platform/text/TextCodec.h"
#include "platform/windows/UserAccount.h"
#include "platform/html/HtmlDocument.h"
#include "runner/PackageRunner.h"
#include "runner/PayloadHelpers.h"

using namespace dialogtext;
using namespace platform;

namespace {

// Where the folder chooser opens: the folder the user started the package
// in, unless that is the root or the program's own data, else the user's
// home; never the program's data folder.
CString ChooserStartFolder() {
  // The folder the package was started in is used only when it resolves, is not the root and is
  // not program data. Otherwise HOME is used, and an unset or empty HOME gives the root.
  std::wstring sCurrent;
  if (platform::GetCanonicalPath(L".", sCurrent) && sCurrent != L"/" && !IsProgramDataFolder(sCurrent)) {
    return CString(sCurrent.c_str());
  }
  const char* pHome = std::getenv("HOME");
  return CString(pHome && *pHome ? platform::Utf8ToWide(pHome).c_str() : L"/");
}

CString LoadText(unsigned nId) {
  CString strText;
  strText.LoadString(nId);
  return strText;
}

CString Escaped(const CString& strText) { return CString(EscapeHtmlText(strText.Str())); }

CString ModulePath() { return CString(Utf8ToWide(OwnProgramPath())); }

// Joins a display list: each item with the prefix before and the line
// break after it.
CString JoinList(const CList<CString>& list, const wchar_t* pPrefix) {
  // Example with the bullet prefix and items "A" and "B": bullet A, break, bullet B, break. An
  // empty list gives empty text.
  const CString strBreak(ToWide(kLineBreak));
  CString strText;
  for (const CString& strItem : list) strText += CString(pPrefix) + strItem + strBreak;
  return strText;
}

}  // namespace

// Formats only when the text has exactly two %s and no other conversion; each %% is skipped as a
// literal. Example: "%s and %s" is formatted, while "%d %s", a single %s or a trailing lone % is
// refused. When refused, the escaped format text itself becomes the output and an error is traced,
// so a broken resource shows as plain text rather than feeding Format mismatched arguments.
bool FormatTwoTexts(const CString& strFormat, const wchar_t* pFirst, const wchar_t* pSecond, CString& strOut) {
  const std::wstring& sFormat = strFormat.Str();
  int nTexts = 0;
  bool bFits = true;
  for (std::size_t i = 0; i < sFormat.size() && bFits; ++i) {
    if (sFormat[i] != L'%') continue;
    wchar_t cNext = i + 1 < sFormat.size() ? sFormat[i + 1] : L'\0';
    if (cNext == L's') {
      ++nTexts;
    } else if (cNext != L'%') {
      bFits = false;
    }
    // Skips the character after each %, so "%%s" counts as a literal percent followed by s, not as
    // a text.
    ++i;
  }
  if (bFits && nTexts == 2) {
    strOut.Format(sFormat.c_str(), pFirst, pSecond);
    return true;
  }
  TraceScope trace(kScopeOnDocumentComplete, GetTraceSinks());
  trace.Log(kLevelError, kBadFormatText + sFormat);
  strOut = Escaped(strFormat);
  return false;
}

// The child flag chooses the details page resource over the main one. The same class serves both
// windows, and pParent is non-null only for a details child.
UpdateDialog::UpdateDialog(PackageRunner& runner, UpdateDialog* pParent, BOOL bChildMode)
    : CDHtmlDialog(kTemplateId, bChildMode ? kDetailsPageId : kMainPageId, pParent),
      m_runner(runner),
      m_hIcon(LoadProgramIcon(kIconId)),
      m_bLegacyWindows(runner.IsLegacyWindows() ? 1 : 0),
      m_bChildMode(bChildMode ? 1 : 0),
      m_pDetailsDialog(nullptr),
      m_pParentDialog(pParent),
      m_nPendingAction(0) {}

UpdateDialog::~UpdateDialog() { DeleteDetailsDialog(); }

const DHtmlEventMapEntry* UpdateDialog::GetDHtmlEventMap() {
  using K = DHtmlEntryKind;
  using E = DHtmlEvent;
  // Built once and shared by every instance. The seven caption elements all start a window drag.
  // The close and details entries match by name rather than by id, so one handler can serve a
  // control on either page.
  static const DHtmlEventMapEntry kMap[] = {
      DHtmlEntry(K::kElement, E::kMouseDown, kCaptionElements[0], &UpdateDialog::OnCaptionMouseDown),
      DHtmlEntry(K::kElement, E::kMouseDown, kCaptionElements[1], &UpdateDialog::OnCaptionMouseDown),
      DHtmlEntry(K::kElement, E::kMouseDown, kCaptionElements[2], &UpdateDialog::OnCaptionMouseDown),
      DHtmlEntry(K::kElement, E::kMouseDown, kCaptionElements[3], &UpdateDialog::OnCaptionMouseDown),
      DHtmlEntry(K::kElement, E::kMouseDown, kCaptionElements[4], &UpdateDialog::OnCaptionMouseDown),
      DHtmlEntry(K::kElement, E::kMouseDown, kCaptionElements[5], &UpdateDialog::OnCaptionMouseDown),
      DHtmlEntry(K::kElement, E::kMouseDown, kCaptionElements[6], &UpdateDialog::OnCaptionMouseDown),
      DHtmlEntry(K::kElement, E::kClick, kInstallButton, &UpdateDialog::OnInstallClicked),
      DHtmlEntry(K::kElement, E::kClick, kResultLink, &UpdateDialog::OnLinkClicked),
      DHtmlEntry(K::kElement, E::kClick, kExtractButton, &UpdateDialog::OnExtractClicked),
      DHtmlEntry(K::kName, E::kClick, kCloseControlName, &UpdateDialog::OnCloseClicked),
      DHtmlEntry(K::kName, E::kClick, kDetailsControlName, &UpdateDialog::OnDetailsClicked),
      DHtmlEntry(K::kElement, E::kClick, kCancelButton, &UpdateDialog::OnCancelClicked),
      DHtmlEntry(K::kElement, E::kClick, kChildCloseButton, &UpdateDialog::OnChildCloseClicked),
      DHtmlEntry(K::kElement, E::kClick, kContinueButton, &UpdateDialog::OnContinueClicked),
      DHtmlEndEntry(),
  };
  return kMap;
}

// --- initialisation ---

BOOL UpdateDialog::OnInitDialog() {
  TraceScope trace(kScopeOnInitDialog, GetTraceSinks());
  CDHtmlDialog::OnInitDialog();
  trace.Log(kLevelTrace, std::wstring(kInitText));
  // The embedded browser is not registered as a browser or as a drop target.
  m_pBrowserApp->put_RegisterAsBrowser(false);
  m_pBrowserApp->put_RegisterAsDropTarget(false);
  trace.Log(kLevelTrace, std::wstring(kBrowserSetText));
  // The same icon is set as both the large and the small icon.
  SetIcon(m_hIcon, 1);
  SetIcon(m_hIcon, 0);
  m_nPendingAction = 0;
  trace.Log(kLevelTrace, std::wstring(kIconSetText));

  // The runner's texts are read here, before any page loads, because OnDocumentComplete fills
  // pages from these members. The versions must be read before ShortenPackageName, which removes
  // them from the name.
  m_strPackageName = m_runner.GetPackageName();
  m_strVendorVersion = m_runner.GetVendorVersion();
  m_strZelkVersion = m_runner.GetZelkVersion();
  m_strDisplayTextB = m_runner.GetDisplayTextB();
  m_strDisplayTextC = m_runner.GetDisplayTextC();
  ShortenPackageName();
  trace.Log(kLevelTrace, std::wstring(kTextsReadText));
  m_strTitleText = LoadText(m_bChildMode ? kStrDetailsTitle : kStrMainTitle);

  ChoosePageHeader();
  m_strCommonText = LoadText(kStrCommonText);
  // The runner's fallback folder stands as the chosen folder until the user picks one in
  // OnExtractClicked.
  m_strChosenFolder = m_runner.GetFallbackFolder();
  m_strDetailsText = LoadText(kStrDetailsText);
  trace.Log(kLevelTrace, std::wstring(kMembersSetText));

  SetWindowText(m_strPackageName);
  trace.Log(kLevelTrace, std::wstring(kTitleSetText));
  if (m_bChildMode) {
    SetWindowSize(kDetailsWidth, kDetailsHeight);
  } else {
    SetWindowSize(kMainWidth, kMainHeight);
  }
  return 1;
}

// The version texts are taken out of the name, and a name too long for the
// page is cut, its full form going in front of the tip text.
void UpdateDialog::ShortenPackageName() {
  // An empty version would leave only the prefix, and every occurrence of
  // that in the name would go.
  if (!m_strVendorVersion.IsEmpty()) {
    m_strPackageName.Replace(CString(kVendorVersionPrefix) + m_strVendorVersion, kVersionReplacement);
  }
  if (!m_strZelkVersion.IsEmpty()) {
    m_strPackageName.Replace(CString(kMakerVersionPrefix) + m_strZelkVersion, kVersionReplacement);
  }
  // Only a name still too long after the versions are removed is cut. The full name is put in
  // front of the tip text first, so it stays readable as the name element's title.
  if (m_strPackageName.GetLength() > kLongNameLimit) {
    m_strDisplayTextC = m_strPackageName + kNameSeparator + m_strDisplayTextC;
    m_strPackageName = m_strPackageName.Left(kShortNameLength) + kEllipsis;
  }
}

void UpdateDialog::ChoosePageHeader() {
  TraceScope trace(kScopeOnInitDialog, GetTraceSinks());
  const PlatformState& state = m_runner.m_platformState;
  const CString strHeader = LoadText(kStrHeader);
  // An invalid state gets its own prefix whatever its kind. For a valid state, kinds 2 and 3 share
  // the name-based header, and a kind outside 0 to 3 leaves the header empty.
  if (!state.m_bValid) {
    m_strPageHeader = CString(kHeaderPrefixNotValid) + strHeader;
    return;
  }
  switch (state.m_nKind) {
    case 0:
      m_strPageHeader = CString(kHeaderPrefixKind0) + strHeader;
      trace.Log(kLevelAlways, std::wstring(kHeaderKind0Text));
      break;
    case 1:
      m_strPageHeader = strHeader;
      trace.Log(kLevelAlways, std::wstring(kHeaderKind1Text));
      break;
    case 2:
    case 3:
      // The name comes from the probe: it goes into the page as text.
      m_strPageHeader =
          state.m_strName.IsEmpty() ? strHeader : Escaped(state.m_strName) + kHeaderNameSeparator + strHeader;
      trace.Log(kLevelAlways, std::wstring(state.m_nKind == 2 ? kHeaderKind2Text : kHeaderKind3Text));
      break;
    default:
      m_strPageHeader.Empty();
  }
}

// --- the pages ---

void UpdateDialog::OnDocumentComplete(const CString& strUrl) {
  CDHtmlDialog::OnDocumentComplete(strUrl);
  TraceScope trace(kScopeOnDocumentComplete, GetTraceSinks());
  trace.Log(kLevelTrace, kDocumentCompleteText + strUrl.Str());
  SetElementTitle(kTitleElement, m_strTitleText);
  SetElementHtml(kHeaderElement, m_strPageHeader);
  // The header and title are set before the logo. After that, the URL's page name decides which
  // page-specific fill runs, and an unknown page receives only the shared elements.
  if (!FillLogo()) return;
  FillSharedElements();
  const CString strPage = PageNameOf(strUrl);
  if (strPage == kMainPage) {
    trace.Log(kLevelTrace, std::wstring(kMainPageText));
    FillMainPage();
  } else if (strPage == kDetailsPage) {
    trace.Log(kLevelTrace, std::wstring(kDetailsPageText));
    FillDetailsPage();
  } else if (strPage == kResultPage) {
    trace.Log(kLevelTrace, std::wstring(kResultPageText));
    FillResultPage();
  }
}

// The logo follows the platform state; the engine that shows the page gives
// the version that picks the logo's file type.
bool UpdateDialog::FillLogo() {
  TraceScope trace(kScopeOnDocumentComplete, GetTraceSinks());
  const PlatformState& state = m_runner.m_platformState;
  CString strLogo;
  bool bShown = true;
  // Kinds 1 to 3 hide the logo through an attribute. kLines is indexed by kind minus one, so kind
  // 2 traces its second line. A valid state of any other kind keeps the logo shown but with an
  // empty logo name.
  if (!state.m_bValid) {
    strLogo = kLogoNameNotValid;
  } else if (state.m_nKind == 0) {
    strLogo = kLogoNameKind0;
    trace.Log(kLevelAlways, std::wstring(kLogoKind0Text));
  } else if (state.m_nKind >= 1 && state.m_nKind <= 3) {
    bShown = false;
    const wchar_t* kLines[] = {kNoLogoKind1Text, kNoLogoKind2Text, kNoLogoKind3Text};
    trace.Log(kLevelAlways, std::wstring(kLines[state.m_nKind - 1]));
  }
  if (!bShown) {
    SetElementAttribute(kNoLogoElement, kNoLogoAttributeValue);
    return true;
  }
  CString strLogoHtml;
  FormatTwoTexts(LoadText(kStrLogoHtml), strLogo, strLogo, strLogoHtml);
  // A version without a dot is taken whole, since substr up to npos keeps every character. A
  // non-numeric major part makes stoi throw, which is caught and traced. The version affects only
  // these trace lines; the logo markup set below does not depend on it.
  try {
    const std::wstring sVersion = GetBrowserVersion();
    std::size_t nDot = sVersion.find(L'.');
    if (nDot == std::wstring::npos) trace.Log(kLevelAlways, std::wstring(kVersionWholeText));
    const std::wstring sMajor = sVersion.substr(0, nDot);
    const int nMajor = sMajor.empty() ? 0 : std::stoi(sMajor);
    const wchar_t* pExtension = nMajor >= kModernBrowserMajor ? kLogoExtensionModern : kLogoExtensionOld;
    trace.Log(kLevelAlways, kLogoFileText + strLogo.Str() + pExtension);
  } catch (const std::exception& exception) {
    trace.Log(kLevelAlways, kVersionErrorText + ToWide(exception.what()));
  }
  SetElementAttribute(kLogoAttributeElement, kLogoAttributeValue);
  SetElementHtml(kLogoElement, strLogoHtml);
  return true;
}

// The package's own texts go into the page as text, never as markup.
void UpdateDialog::FillSharedElements() {
  // The common text and the version format come from resources and go in as markup. Texts that
  // come from the package are escaped first, and the tip text is set as a title, which is plain
  // text.
  SetElementHtml(kCommonTextElement, m_strCommonText);
  SetElementHtml(kNameElement, Escaped(m_strPackageName));
  SetElementTitle(kNameTipElement, m_strDisplayTextC);
  SetElementHtml(kTextBElement, Escaped(m_strDisplayTextB));
  CString strVersion;
  strVersion.Format(kVersionFormat, static_cast<const wchar_t*>(Escaped(m_strVendorVersion)),
                    static_cast<const wchar_t*>(Escaped(m_strZelkVersion)));
  SetElementHtml(kVersionElement, strVersion);
}

void UpdateDialog::FillMainPage() {
  SetElementText(kInstallLabelElement, LoadText(kStrInstallLabel));
  SetElementTitle(kInstallTipElement, LoadText(kStrInstallTip));
  SetElementHtml(kInstallTextElement, LoadText(kStrInstallText));
  SetElementHtml(kExtractLabelElement, LoadText(kStrExtractLabel));
  SetElementTitle(kExtractTipElement, LoadText(kStrExtractTip));
  SetElementHtml(kExtractTextElement, LoadText(kStrExtractText));
  SetElementTitle(kDetailsTipElement, LoadText(kStrDetailsTip));
}

void UpdateDialog::FillDetailsPage() {
  TraceScope trace(kScopeOnDocumentComplete, GetTraceSinks());
  SetElementText(kTextCElement, m_strDisplayTextC);
  trace.Log(kLevelTrace, std::wstring(kDetailsTextsText));
  SetElementText(kPageTextElement, m_runner.GetPageText());
  trace.Log(kLevelTrace, std::wstring(kListsText));
  SetElementText(kCloseLabelElement, LoadText(kStrClose));
  SetElementTitle(kCaptionLabelElement, m_strTitleText);
  SetElementHtml(kDetailsTextElement, m_strDetailsText);

  const CString strBullet(ToWide(kBullet));
  CList<CString> devices(10);
  trace.Log(kLevelTrace, std::wstring(kDevicesText));
  // Each list is set as element text, so its items are never parsed as markup. Devices have no
  // prefix, while systems and constituents each get a bullet.
  m_runner.GetDevices(devices);
  SetElementText(kDevicesElement, JoinList(devices, L""));
  trace.Log(kLevelTrace, std::wstring(kDevicesDoneText));
  CList<CString> systems(10);
  trace.Log(kLevelTrace, std::wstring(kSystemsText));
  m_runner.GetOperatingSystems(systems);
  SetElementText(kSystemsElement, JoinList(systems, strBullet));
  trace.Log(kLevelTrace, std::wstring(kSystemsDoneText));
  CList<CString> constituents(10);
  trace.Log(kLevelTrace, std::wstring(kConstituentsText));
  m_runner.GetConstituentDetails(constituents);
  SetElementText(kConstituentsElement, JoinList(constituents, strBullet));
  trace.Log(kLevelTrace, std::wstring(kConstituentsDoneText));
}

void UpdateDialog::FillResultPage() {
  TraceScope trace(kScopeOnDocumentComplete, GetTraceSinks());
  SetElementText(kCloseLabelElement, LoadText(kStrClose));
  SetElementTitle(kCaptionLabelElement, m_strTitleText);
  trace.Log(kLevelTrace, std::wstring(kResultKindAskText));
  // Only a pending install or extraction adds a message and link. With no pending action, as after
  // Continue without one, only the icon and panel class are shown.
  const int nKind = m_runner.GetResultKind();
  trace.Log(kLevelTrace, kResultKindText + std::to_wstring(nKind));
  FillResultKind(nKind);
  if (m_nPendingAction == 1 || m_nPendingAction == 2) {
    trace.Log(kLevelTrace, kPendingActionText + std::to_wstring(m_nPendingAction));
    FillPendingAction(nKind);
  }
  // Re-enables the window for the result page.
  EnableWindow(1);
}

void UpdateDialog::FillResultKind(int nKind) {
  const CString strFormat = LoadText(kStrResultIcon);
  CString strIcon;
  // Kind 1 counts as success and kind 2 as restart needed. Every other kind, 0 included, gets the
  // failure icon along with the failure note and its tip.
  if (nKind == 1 || nKind == 2) {
    FormatTwoTexts(strFormat, nKind == 1 ? kIconClassSuccess : kIconClassRestart,
                   nKind == 1 ? kIconSymbolSuccess : kIconSymbolRestart, strIcon);
    SetElementHtml(kResultIconElement, strIcon);
    SetElementClass(kResultClassElement, nKind == 1 ? kPanelClassSuccess : kPanelClassRestart);
    return;
  }
  FormatTwoTexts(strFormat, kIconClassFailure, kIconSymbolFailure, strIcon);
  SetElementHtml(kResultIconElement, strIcon);
  SetElementText(kFailureElement, LoadText(kStrFailureNote));
  SetElementTitle(kFailureElement, LoadText(kStrFailureTip));
}

void UpdateDialog::FillPendingAction(int nKind) {
  if (m_nPendingAction == 2) {
    // For an install, kind 1 reads installed, kind 2 reads restart needed and any other kind reads
    // failed, and the link always offers the log.
    const unsigned nMessage = nKind == 1 ? kStrInstalled : nKind == 2 ? kStrRestartNeeded : kStrInstallFailed;
    SetElementHtml(kMessageElement, LoadText(nMessage));
    SetElementHtml(kResultLink, LoadText(kStrViewLog));
    SetElementTitle(kResultLink, LoadText(kStrViewLogTip));
    return;
  }
  // For an extraction, only kinds 1 and 0 get a message; any other kind leaves the message and
  // link as the page has them.
  if (nKind == 1) {
    SetElementHtml(kMessageElement, LoadText(kStrExtracted));
    SetElementHtml(kResultLink, LoadText(kStrOpenFolder));
    SetElementTitle(kResultLink, LoadText(kStrOpenFolderTip));
  } else if (nKind == 0) {
    SetElementHtml(kMessageElement, LoadText(kStrExtractFailed));
    SetElementHtml(kResultLink, LoadText(kStrViewLog));
    SetElementTitle(kResultLink, LoadText(kStrViewLogTip));
  }
}

// --- element setters ---

void UpdateDialog::SetElementClass(const wchar_t* pId, const CString& strValue) {
  // Each setter does nothing when the element is missing from the loaded page, so one fill routine
  // can serve pages that lack some of its elements.
  IHTMLElement element;
  if (GetElementInterface(pId, element) == S_OK) element.put_className(strValue);
}

void UpdateDialog::SetElementHtml(const wchar_t* pId, const CString& strValue) {
  IHTMLElement element;
  if (GetElementInterface(pId, element) == S_OK) element.put_innerHTML(strValue);
}

void UpdateDialog::SetElementText(const wchar_t* pId, const CString& strValue) {
  IHTMLElement element;
  if (GetElementInterface(pId, element) == S_OK) element.put_innerText(strValue);
}

void UpdateDialog::SetElementTitle(const wchar_t* pId, const CString& strValue) {
  IHTMLElement element;
  if (GetElementInterface(pId, element) == S_OK) element.put_title(strValue);
}

void UpdateDialog::SetElementAttribute(const wchar_t* pId, int nValue) {
  IHTMLElement element;
  if (GetElementInterface(pId, element) == S_OK) {
    element.setAttribute(kElementAttribute, CString(std::to_wstring(nValue)), 0);
  }
}

void UpdateDialog::RemoveElementAttribute(const wchar_t* pId) {
  IHTMLElement element;
  if (GetElementInterface(pId, element) == S_OK) element.removeAttribute(kElementAttribute, 0, nullptr);
}

// --- navigation ---

void UpdateDialog::NavigateToPage(const wchar_t* pPage) { Navigate(ResourceUrl(ModulePath(), CString(pPage))); }

void UpdateDialog::ShowResultPage() {
  NavigateToPage(kResultPage);
  // The install hides and minimizes the window and the extraction hides it, so the window is
  // restored and then shown again.
  ShowWindow(SW_RESTORE);
  ShowWindow(SW_SHOW);
}

// --- the actions ---

HRESULT UpdateDialog::OnInstallClicked(IHTMLElement*) {
  // The action is recorded before the rights check, so Continue repeats the install after a
  // refusal. On legacy Windows a user who is not an administrator is refused and stays on the
  // current page.
  m_nPendingAction = 2;
  if (m_bLegacyWindows && !IsUserAnAdmin()) {
    MessageBox(kInstallRefusedText, m_strPackageName, MB_ICONERROR);
    return S_OK;
  }
  RemoveElementAttribute(kInstallAttributeElement);
  // The window is minimized and hidden while the payload runs.
  ShowWindow(SW_SHOWMINIMIZED);
  ShowWindow(SW_HIDE);
  {
    // The action scope covers validation and the run, and it closes before the result page is
    // shown.
    DialogActionScope action;
    TraceScope trace(kScopeOnInstallClicked, GetTraceSinks());
    m_runner.ValidateRequest();
    // The refusal reaches the result page through the runner's state.
    if (!m_runner.IsRequestRefused()) {
      m_runner.RunPayload(nullptr);
    } else {
      trace.Log(kLevelAlways, std::wstring(kRunRefusedText));
    }
  }
  ShowResultPage();
  return S_OK;
}

HRESULT UpdateDialog::OnExtractClicked(IHTMLElement*) {
  m_nPendingAction = 1;
  CString strChosen;
  FolderChoice nChoice = BrowseForFolder(LoadText(kStrFolderTitle), ChooserStartFolder(), strChosen);
  // A program data folder is refused with a warning and then handled exactly like a cancel.
  if (nChoice == FolderChoice::kChosen && IsProgramDataFolder(strChosen.Str())) {
    CString strText;
    strText.Format(helpertext::kProgramDataRefusedFormat, strChosen.Str().c_str());
    strText += kChooseAnotherText;
    MessageBox(strText, m_strPackageName, MB_ICONWARNING);
    nChoice = FolderChoice::kCancelled;
  }
  if (nChoice != FolderChoice::kChosen) {
    // A choice without a path is no choice: never the folder of before.
    if (nChoice == FolderChoice::kNoPath) {
      TraceScope trace(kScopeOnExtractClicked, GetTraceSinks());
      trace.Log(kLevelAlways, std::wstring(kFolderNoPathText));
    }
    // Clearing the pending action and going back to the main page leaves m_strChosenFolder
    // unchanged.
    m_nPendingAction = 0;
    NavigateToPage(kMainPage);
    return S_OK;
  }
  m_strChosenFolder = strChosen;
  NavigateToPage(kProgressPage);
  ShowWindow(SW_HIDE);
  {
    DialogActionScope action;
    // Validation is called with true here, unlike the install path. The helper files are removed
    // from the chosen folder after extraction, whatever the result of the extraction.
    m_runner.ValidateRequest(true);
    m_runner.ExtractPayload(m_strChosenFolder);
    RemoveAppxHelperFiles(m_strChosenFolder);
  }
  ShowResultPage();
  return S_OK;
}

HRESULT UpdateDialog::OnLinkClicked(IHTMLElement* pElement) {
  CString strText;
  // One link element serves both result actions. Its text, with trailing trim characters removed,
  // is compared with the two loaded labels to decide which action to run. Text matching neither
  // label does nothing.
  pElement->get_innerText(strText);
  std::wstring sText = strText.Str();
  sText.erase(sText.find_last_not_of(kLinkTrimCharacters) + 1);
  const wchar_t* pFormat = nullptr;
  const std::wstring* pWhere = nullptr;
  if (sText == LoadText(kStrOpenFolder).Str()) {
    if (!m_runner.OpenExtractedFolder()) pFormat = kFolderNotShownFormat, pWhere = &m_runner.m_extractFolder;
  } else if (sText == LoadText(kStrViewLog).Str()) {
    if (!m_runner.ViewLog()) pFormat = kLogNotShownFormat, pWhere = &m_runner.m_logFilePath;
  }
  if (pFormat) {
    CString strMessage;
    // The message names the runner's failure text and then the folder or log path that could not
    // be opened.
    strMessage.Format(pFormat, m_runner.m_openFailure.c_str(), pWhere->c_str());
    MessageBox(strMessage, m_strPackageName, MB_ICONWARNING);
  }
  return S_OK;
}

HRESULT UpdateDialog::OnContinueClicked(IHTMLElement* pElement) {
  // Continue repeats the pending action, so the user goes back through the same checks. With no
  // pending action it only shows the result page.
  if (m_nPendingAction == 2) return OnInstallClicked(pElement);
  if (m_nPendingAction == 1) return OnExtractClicked(pElement);
  ShowResultPage();
  return S_OK;
}

// --- the windows ---

HRESULT UpdateDialog::OnDetailsClicked(IHTMLElement*) {
  // A details window that exists and is enabled is brought to the front rather than duplicated.
  // Otherwise any old one is deleted and a new modeless child is created with this dialog as its
  // parent.
  if (m_pDetailsDialog && m_pDetailsDialog->IsWindowEnabled()) {
    m_pDetailsDialog->BringWindowToTop();
    return S_OK;
  }
  DeleteDetailsDialog();
  m_pDetailsDialog = new UpdateDialog(m_runner, this, 1);
  m_pDetailsDialog->Create(kTemplateId, this);
  m_pDetailsDialog->ShowWindow(SW_SHOW);
  return S_OK;
}

HRESULT UpdateDialog::OnCloseClicked(IHTMLElement* pElement) {
  // The named close control exists on both pages. In a child it closes only the modeless details
  // window, and in the main dialog it cancels.
  if (m_bChildMode) return OnChildCloseClicked(pElement);
  OnCancel();
  return S_OK;
}

HRESULT UpdateDialog::OnCancelClicked(IHTMLElement*) {
  OnCancel();
  return S_OK;
}

HRESULT UpdateDialog::OnChildCloseClicked(IHTMLElement*) {
  DestroyModeless();
  return S_OK;
}

void UpdateDialog::DeleteDetailsDialog() {
  // Deleting a null pointer is harmless, so this is called from the destructor whether or not a
  // child was ever made.
  delete m_pDetailsDialog;
  m_pDetailsDialog = nullptr;
}

void UpdateDialog::PostNcDestroy() {
  CDHtmlDialog::PostNcDestroy();
  // The details window is its parent's to delete, once its window is gone.
  if (m_bChildMode && m_pParentDialog) m_pParentDialog->DeleteDetailsDialog();
}

HRESULT UpdateDialog::OnCaptionMouseDown(IHTMLElement*) {
  int nX = 0;
  int nY = 0;
  GetCursorPos(nX, nY);
  // The screen point is packed as in a mouse message, with x in the low 16 bits and y in the high
  // 16 bits. Example: x 300 and y 200 give 0x00C8012C. Dragging any caption element moves the
  // whole window.
  const LPARAM lPoint =
      static_cast<LPARAM>((static_cast<unsigned>(nX) & 0xFFFFu) | ((static_cast<unsigned>(nY) & 0xFFFFu) << 16));
  DefWindowProc(WM_SYSCOMMAND, SC_DRAGMOVE, lPoint);
  return S_OK;
}

// --- filters ---

BOOL UpdateDialog::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message == WM_KEYDOWN) {
    switch (pMsg->wParam) {
      // Key-downs for Enter, Escape, Backspace and browser back are reported as handled, so they
      // never reach the dialog or the page.
      case VK_RETURN:
      case VK_ESCAPE:
      case VK_BACK:
      case VK_BROWSER_BACK:
        return 1;
      default:
        break;
    }
  }
  return CDHtmlDialog::PreTranslateMessage(pMsg);
}

HRESULT UpdateDialog::TranslateAccelerator(MSG* pMsg) {
  // F5 is answered as handled and never reaches the base handler.
  if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_F5) return S_OK;
  return CDHtmlDialog::TranslateAccelerator(pMsg);
}

// Returning S_OK tells the browser the menu was handled, so no context menu appears.
HRESULT UpdateDialog::ShowContextMenu() { return S_OK; }

void UpdateDialog::OnSysCommand(UINT nId, LPARAM lParam) {
  switch (nId) {
    // These commands, along with SC_MOVE, are dropped; every other system command goes to the base
    // class.
    case 0xF000:
    case 0xF001:
    case 0xF002:
    case 0xF003:
    case 0xF006:
    case SC_MOVE:
      return;
    default:
      CDHtmlDialog::OnSysCommand(nId, lParam);
  }
}
