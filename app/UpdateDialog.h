// The window of the interactive behavior: an HTML dialog whose pages come
// from the program's own resources. The main dialog runs modally; it can
// open a second instance, modeless, as the details window. The dialog holds
// no package logic: its texts come from the runner and the string table, and
// its two actions, install and extract, are the runner's. While an action
// runs the window is hidden; the result page then shows how it ended.
#pragma once

#include "platform/windows/CList.h"
#include "platform/windows/CString.h"
#include "platform/html/HtmlDialog.h"

class PackageRunner;

using platform::HRESULT;

class UpdateDialog : public CDHtmlDialog {
 public:
  UpdateDialog(PackageRunner& runner, UpdateDialog* pParent, BOOL bChildMode);
  ~UpdateDialog() override;

  void DeleteDetailsDialog();
  void NavigateToPage(const wchar_t* pPage);
  void ShowResultPage();

  // Element setters; an id the page does not carry is skipped.
  void SetElementClass(const wchar_t* pId, const CString& strValue);
  void SetElementHtml(const wchar_t* pId, const CString& strValue);
  void SetElementText(const wchar_t* pId, const CString& strValue);
  void SetElementTitle(const wchar_t* pId, const CString& strValue);
  void SetElementAttribute(const wchar_t* pId, int nValue);
  void RemoveElementAttribute(const wchar_t* pId);

  // Event handlers.
  HRESULT OnCaptionMouseDown(IHTMLElement* pElement);
  HRESULT OnInstallClicked(IHTMLElement* pElement);
  HRESULT OnLinkClicked(IHTMLElement* pElement);
  HRESULT OnExtractClicked(IHTMLElement* pElement);
  HRESULT OnCloseClicked(IHTMLElement* pElement);
  HRESULT OnDetailsClicked(IHTMLElement* pElement);
  HRESULT OnCancelClicked(IHTMLElement* pElement);
  HRESULT OnChildCloseClicked(IHTMLElement* pElement);
  HRESULT OnContinueClicked(IHTMLElement* pElement);

 protected:
  BOOL OnInitDialog() override;
  void OnDocumentComplete(const CString& strUrl) override;
  BOOL PreTranslateMessage(platform::MSG* pMsg) override;
  HRESULT TranslateAccelerator(platform::MSG* pMsg) override;
  HRESULT ShowContextMenu() override;
  void OnSysCommand(platform::UINT nId, platform::LPARAM lParam) override;
  void PostNcDestroy() override;
  const platform::DHtmlEventMapEntry* GetDHtmlEventMap() override;

 private:
  // Steps of OnInitDialog and OnDocumentComplete.
  void ShortenPackageName();
  void ChoosePageHeader();
  // False when nothing after the logo step is to be filled.
  bool FillLogo();
  void FillSharedElements();
  void FillMainPage();
  void FillDetailsPage();
  void FillResultPage();
  void FillResultKind(int nKind);
  void FillPendingAction(int nKind);

  PackageRunner& m_runner;
  platform::HICON m_hIcon;
  int m_bLegacyWindows;
  int m_bChildMode;
  UpdateDialog* m_pDetailsDialog;
  UpdateDialog* m_pParentDialog;
  int m_nPendingAction;
  CString m_strChosenFolder;
  CString m_strPageHeader;  // HTML: a platform name in it is escaped
  CString m_strCommonText;
  CString m_strTitleText;
  CString m_strPackageName;
  CString m_strDisplayTextC;
  CString m_strDisplayTextB;
  CString m_strVendorVersion;
  CString m_strZelkVersion;
  CString m_strDetailsText;
};

// A string-table text used as a format with exactly two %s: the filled text
// when the string holds exactly those (and %% at most); otherwise false, with
// strOut the string itself escaped as plain text.
bool FormatTwoTexts(const CString& strFormat, const wchar_t* pFirst, const wchar_t* pSecond, CString& strOut);
