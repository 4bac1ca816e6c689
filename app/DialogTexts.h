// The fixed texts of the HTML dialog: the string-table ids it reads, the
// page names and element ids its pages must carry (resources/pages/), its
// log lines and the small texts it puts together, kept in one place so the
// pages and the code can be checked against each other.
#pragma once

#include <string>

namespace dialogtext {

// Resources.
constexpr unsigned kTemplateId = 102;     // the dialog template
constexpr unsigned kMainPageId = 104;     // first page of the main dialog
constexpr unsigned kDetailsPageId = 181;  // first page of the details window
constexpr int kIconId = 184;

// String-table ids (resources/strings.txt).
constexpr unsigned kStrHeader = 131;         // the header's text
constexpr unsigned kStrCommonText = 132;     // the text every page shows
constexpr unsigned kStrFolderTitle = 137;    // the folder chooser's title
constexpr unsigned kStrInstallLabel = 139;   // the install button's label
constexpr unsigned kStrExtractLabel = 140;   // the extract button's label (HTML)
constexpr unsigned kStrInstallText = 141;    // what install does (HTML)
constexpr unsigned kStrInstallTip = 142;     // the install button's tip
constexpr unsigned kStrExtractText = 143;    // what extract does (HTML)
constexpr unsigned kStrExtractTip = 144;     // the extract button's tip
constexpr unsigned kStrMainTitle = 145;      // the main dialog's title text
constexpr unsigned kStrDetailsTip = 146;     // the details control's tip
constexpr unsigned kStrDetailsTitle = 147;   // the details window's title text
constexpr unsigned kStrInstalled = 156;      // install, success
constexpr unsigned kStrExtracted = 157;      // extract, success
constexpr unsigned kStrRestartNeeded = 158;  // install, success with a restart
constexpr unsigned kStrInstallFailed = 159;  // install, failure
constexpr unsigned kStrExtractFailed = 160;  // extract, failure
constexpr unsigned kStrResultIcon = 161;     // the result icon's HTML: a format with two %s
constexpr unsigned kStrDetailsText = 162;    // the details page's heading (HTML)
constexpr unsigned kStrViewLog = 163;        // the link to the log
constexpr unsigned kStrViewLogTip = 164;     // its tip
constexpr unsigned kStrClose = 165;          // the close button's label
constexpr unsigned kStrOpenFolder = 166;     // the link to the extracted folder
constexpr unsigned kStrOpenFolderTip = 167;  // its tip
constexpr unsigned kStrLogoHtml = 169;       // the logo's HTML: a format with two %s
constexpr unsigned kStrFailureNote = 180;    // the failure note
constexpr unsigned kStrFailureTip = 182;     // the failure note's tip

// Page names: the text after the last '/' of a page's URL.
constexpr const wchar_t* kMainPage = L"104";
constexpr const wchar_t* kDetailsPage = L"181";
constexpr const wchar_t* kResultPage = L"result";
constexpr const wchar_t* kProgressPage = L"progress";

// Element ids and names of the event map.
constexpr const wchar_t* kCaptionElements[] = {L"titlebar",     L"caption",  L"brandbar", L"headtext",
                                               L"captionlabel", L"logoslot", L"pkgtip"};
constexpr const wchar_t* kInstallButton = L"installbutton";
constexpr const wchar_t* kResultLink = L"openlink";
constexpr const wchar_t* kExtractButton = L"extractbutton";
constexpr const wchar_t* kCloseControlName = L"closebox";   // by name
constexpr const wchar_t* kDetailsControlName = L"details";  // by name
constexpr const wchar_t* kCancelButton = L"cancelbutton";
constexpr const wchar_t* kChildCloseButton = L"closebutton";
constexpr const wchar_t* kContinueButton = L"continue";

// Element ids of the page filling.
constexpr const wchar_t* kTitleElement = L"titlebar";
constexpr const wchar_t* kHeaderElement = L"header";
constexpr const wchar_t* kCommonTextElement = L"commontext";
constexpr const wchar_t* kNameElement = L"pkgname";
constexpr const wchar_t* kNameTipElement = L"pkgtip";
constexpr const wchar_t* kTextBElement = L"textb";
constexpr const wchar_t* kVersionElement = L"version";
constexpr const wchar_t* kLogoElement = L"logo";
constexpr const wchar_t* kLogoAttributeElement = L"logoslot";
constexpr const wchar_t* kNoLogoElement = L"brandbar";
constexpr const wchar_t* kInstallAttributeElement = L"installarea";
constexpr const wchar_t* kInstallLabelElement = L"installbutton";
constexpr const wchar_t* kInstallTipElement = L"installbutton";
constexpr const wchar_t* kInstallTextElement = L"installtext";
constexpr const wchar_t* kExtractLabelElement = L"extractbutton";
constexpr const wchar_t* kExtractTipElement = L"extractbutton";
constexpr const wchar_t* kExtractTextElement = L"extracttext";
constexpr const wchar_t* kDetailsTipElement = L"detailslink";
constexpr const wchar_t* kTextCElement = L"textc";
constexpr const wchar_t* kPageTextElement = L"pagetext";
constexpr const wchar_t* kCloseLabelElement = L"closelabel";
constexpr const wchar_t* kCaptionLabelElement = L"captionlabel";
constexpr const wchar_t* kDetailsTextElement = L"detailstext";
constexpr const wchar_t* kDevicesElement = L"devices";
constexpr const wchar_t* kSystemsElement = L"systems";
constexpr const wchar_t* kConstituentsElement = L"constituents";
constexpr const wchar_t* kResultIconElement = L"resulticon";
constexpr const wchar_t* kResultClassElement = L"resultpanel";
constexpr const wchar_t* kFailureElement = L"failurenote";
constexpr const wchar_t* kMessageElement = L"resultmessage";

// The attribute of SetElementAttribute and RemoveElementAttribute.
constexpr const wchar_t* kElementAttribute = L"width";
constexpr int kLogoAttributeValue = 45;
constexpr int kNoLogoAttributeValue = 1;

// The result page's icon texts (class and symbol for string 161) and the
// result panel's classes.
constexpr const wchar_t* kIconClassSuccess = L"ok";
constexpr const wchar_t* kIconSymbolSuccess = L"\u2713";
constexpr const wchar_t* kIconClassRestart = L"boot";
constexpr const wchar_t* kIconSymbolRestart = L"\u21bb";
constexpr const wchar_t* kIconClassFailure = L"fail";
constexpr const wchar_t* kIconSymbolFailure = L"\u2717";
constexpr const wchar_t* kPanelClassSuccess = L"ok";
constexpr const wchar_t* kPanelClassRestart = L"boot";

// Small texts put together by the dialog.
constexpr const wchar_t* kHeaderPrefixNotValid = L"System ";
constexpr const wchar_t* kHeaderPrefixKind0 = L"Local ";
constexpr const wchar_t* kHeaderNameSeparator = L" ";
constexpr const wchar_t* kVendorVersionPrefix = L"v";
constexpr const wchar_t* kMakerVersionPrefix = L"m-";
constexpr const wchar_t* kVersionReplacement = L"";
constexpr int kLongNameLimit = 120;
constexpr int kShortNameLength = 115;
constexpr const wchar_t* kNameSeparator = L" - ";
constexpr const wchar_t* kEllipsis = L"...";
constexpr const wchar_t* kVersionFormat = L"%s %s";
constexpr const char* kLineBreak = "\n";
constexpr const char* kBullet = "- ";
constexpr const wchar_t* kLinkTrimCharacters = L" ";
constexpr const wchar_t* kPageUrlFormat = L"res://%s/%s";
// Within the 59 characters a refusal's text may hold.
constexpr const wchar_t* kInstallRefusedText = L"Only an administrator can install this update here.";
// A link whose file or folder nothing on this desktop could open: the
// system's reason, then where it lies, so the user can open it by hand.
constexpr const wchar_t* kLogNotShownFormat = L"The log cannot be shown. %s\n\nThe log is %s";
constexpr const wchar_t* kFolderNotShownFormat = L"The folder cannot be shown. %s\n\nThe folder is %s";
static_assert(std::char_traits<wchar_t>::length(kInstallRefusedText) <= 59, "refusal text too long");

// The logo step.
constexpr const wchar_t* kLogoNameNotValid = L"brand";
constexpr const wchar_t* kLogoNameKind0 = L"prime";
constexpr int kModernBrowserMajor = 6;
constexpr const wchar_t* kLogoExtensionModern = L".svg";
constexpr const wchar_t* kLogoExtensionOld = L".png";

// Window sizes.
constexpr int kMainWidth = 505;
constexpr int kMainHeight = 288;
constexpr int kDetailsWidth = 461;
constexpr int kDetailsHeight = 326;

// Log lines.
constexpr const wchar_t* kInitText = L"Dialog initialising";
constexpr const wchar_t* kBrowserSetText = L"Browser set up";
constexpr const wchar_t* kIconSetText = L"Icon set";
constexpr const wchar_t* kTextsReadText = L"Package texts read";
constexpr const wchar_t* kHeaderKind0Text = L"Header for a platform of kind 0";
constexpr const wchar_t* kHeaderKind1Text = L"Header for a platform of kind 1";
constexpr const wchar_t* kHeaderKind2Text = L"Header for a platform of kind 2";
constexpr const wchar_t* kHeaderKind3Text = L"Header for a platform of kind 3";
constexpr const wchar_t* kMembersSetText = L"Dialog texts set";
constexpr const wchar_t* kTitleSetText = L"Window title set";
constexpr const wchar_t* kDocumentCompleteText = L"Document complete: ";
constexpr const wchar_t* kLogoKind0Text = L"Logo for a platform of kind 0";
constexpr const wchar_t* kNoLogoKind1Text = L"No logo for a platform of kind 1";
constexpr const wchar_t* kNoLogoKind2Text = L"No logo for a platform of kind 2";
constexpr const wchar_t* kNoLogoKind3Text = L"No logo for a platform of kind 3";
constexpr const wchar_t* kVersionWholeText = L"Browser version without a dot";
constexpr const wchar_t* kLogoFileText = L"Logo file: ";
constexpr const wchar_t* kVersionErrorText = L"Browser version not read: ";
constexpr const wchar_t* kMainPageText = L"Main page";
constexpr const wchar_t* kDetailsPageText = L"Details page";
constexpr const wchar_t* kDetailsTextsText = L"Details texts set";
constexpr const wchar_t* kListsText = L"Details lists";
constexpr const wchar_t* kDevicesText = L"Devices list";
constexpr const wchar_t* kDevicesDoneText = L"Devices set";
constexpr const wchar_t* kSystemsText = L"Systems list";
constexpr const wchar_t* kSystemsDoneText = L"Systems set";
constexpr const wchar_t* kConstituentsText = L"Constituents list";
constexpr const wchar_t* kConstituentsDoneText = L"Constituents set";
constexpr const wchar_t* kResultPageText = L"Result page";
constexpr const wchar_t* kResultKindAskText = L"Asking the result kind";
constexpr const wchar_t* kResultKindText = L"Result kind: ";
constexpr const wchar_t* kPendingActionText = L"Pending action: ";
constexpr const wchar_t* kBadFormatText = L"String used as a format does not fit, shown as text: ";
constexpr const wchar_t* kRunRefusedText = L"The preparation step refused the install; the payload is not run";
constexpr const wchar_t* kFolderNoPathText = L"The chosen folder has no path; taken as a cancel";
// After the refusal of a folder that holds the program's own data
// (helpertext::kProgramDataRefusedFormat), the chooser's way on.
constexpr const wchar_t* kChooseAnotherText = L" Choose another folder.";

constexpr const wchar_t* kEngineDiedText = L"The web engine showing the dialog ended; the dialog closed as cancelled";
constexpr const wchar_t* kNoWindowText =
    L"A display is set but no dialog window could be shown; nothing is installed: ";

// Standard error when a display is set but no window could be shown; the
// reason fills the %s.
constexpr const char* kNoWindowFormat =
    "updpkg: no dialog window could be shown: %s. Nothing was installed; the /s option installs without the dialog.\n";
constexpr const char* kNoModuleReason = "this package carries no on-screen dialog module";
constexpr const char* kNotWrittenReason = "the dialog module could not be written to a work folder";
constexpr const char* kNotLoadedReason = "the dialog module did not load";
constexpr const char* kEngineFailedReason = "the web engine could not show a page on this display";
constexpr const char* kNoSandboxReason = "the web engine's sandbox cannot start here";
constexpr const char* kNoWindowSystemReason = "the window system could not be opened";

// Scope names.
constexpr const wchar_t* kScopeRunDialog = L"UpdateApp::RunDialog";
constexpr const wchar_t* kScopeOnInitDialog = L"UpdateDialog::OnInitDialog";
constexpr const wchar_t* kScopeOnDocumentComplete = L"UpdateDialog::OnDocumentComplete";
constexpr const wchar_t* kScopeOnInstallClicked = L"UpdateDialog::OnInstallClicked";
constexpr const wchar_t* kScopeOnExtractClicked = L"UpdateDialog::OnExtractClicked";

}  // namespace dialogtext
