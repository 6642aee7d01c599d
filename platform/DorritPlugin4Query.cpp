// Configuration queries and the XML configuration event.
#include "platform/DorritPlugin.h"

#include "config/IniConfig.h"
#include "logging/Log.h"
#include "platform/DorritPluginJson.h"

#ifndef DORRIT_MEETING_HOST
// A build that sets this must supply a quoted string literal, since the value initialises a
// character array.
#define DORRIT_MEETING_HOST "meeting.example.com"
#endif

using TavrinBoard::Package;
using TavrinBoard::Parameter;
using dorrit_platform::HasMember;
using dorrit_platform::MemberOrNull;

namespace {

// The host answered to "MeetingUrl": a build setting, not an INI value.
const char kMeetingHost[] = DORRIT_MEETING_HOST;

// Copied in this order and spelling into the "EventVector" answer. Case counts:
// "pCWireless_page_open" and "pcwireless_page_open" are two separate entries.
const char* const kEventVector[] = {
    "desktop_cloud_open",        "pCWireless_page_open",  "pCAndMobileWireless_page_open",
    "meeting_explain_page_open", "local_restart",         "change_language",
    "Restart_Client",            "pcwireless_page_open",  "local_whiteboard_open",
    "Quit_Client",               "Set_Net",               "Retry_ConnNet",
    "Set_ProxyNet",
};

// One row of the whiteboard answers. Prefix and path are joined with nothing between them, so each
// path brings its own leading slash.
struct PrefixedUrl {
  const char* member;
  bool api;  // api prefix, else page prefix
  const char* path;
};

const PrefixedUrl kEBoardUrls[] = {
    {"EBoard_KavoInfoUrl", true,
     "/mcloud/mag/ProxyForText/velmora-common/api/v1/tenant/getKavoInfo"},
    {"EBoard_ServerFileCodeUrl", true,
     "/mcloud/mag/ProxyForText/velmora-common/api/v1/meetingFile/generateFileCode"},
    {"EBoard_ReportFileInfoUrl", true,
     "/mcloud/mag/ProxyForText/velmora-common/api/v1/meetingFile/uploadFileInfo"},
    {"EBoard_DownloadFileInfoUrl", true,
     "/mcloud/mag/ProxyForText/velmora-common/api/v1/meetingFile/getFileInfo"},
    {"EBoard_SaveUrl", false, "/velmora-whiteboard/#/enterEmailAddress"},
    {"EBoard_OpenUrl", false, "/velmora-whiteboard/#/openFileByScanning"},
    {"EBoard_FileListUrl", false, "/velmora-whiteboard/#/whiteboarFileList"},
    {"EBoard_InputEmailAddrUrl", false, "/velmora-whiteboard/#/enterEmailSend"},
    {"EBoard_EmailSendingUrl", false, "/velmora-whiteboard/#/sendEmailStatus/sending"},
    {"EBoard_EmailSendSuccUrl", false,
     "/velmora-whiteboard/#/sendEmailStatus/sendSuccess?SendEmail"},
    {"EBoard_EmailSendFailUrl", false,
     "/velmora-whiteboard/#/sendEmailStatus/sendError?SendEmail"},
};

// Statuses answered under their own names, in answer order.
const char* const kStatusAnswers[] = {
    "ProjectorStatus", "ProjectorPushStatus", "ProjectorBroadStatus",
    "HomepageStatus",  "MeetingStatus",       "MeetingType",
    "shareType",       "ChromeAppStatus",     "ChromeAppType",
};

}  // namespace

void DorritPlugin::OnQuery(const Package&, const Parameter& parameter, Parameter* result) {
  LOG_TRACE_SCOPE();
  // The parameter's text as received when it is held (no copy), else written.
  const std::string_view text = parameter.CanonicalText();
  if (!text.empty() && text.size() <= TavrinBoard::kLogTextLimit) {
    LOG_INFO("DorritPlugin::OnQuery()---> param = %.*s", static_cast<int>(text.size()), text.data());
  } else {
    LOG_INFO("DorritPlugin::OnQuery()---> param = %s",
             TavrinBoard::LogText(parameter.ToString()).c_str());
  }
  if (!result) return;
  Json::Value& out = result->Root();
  auto asks = [&parameter](const char* name) { return HasMember(parameter, name); };

  // First group.
  if (asks("BackstageApiUrlPrefix")) {
    out["BackstageApiUrlPrefix"] = IniConfig().GetBackstageApiPrefix();
  }
  if (asks("DisplayMode")) out["DisplayMode"] = statuses_.GetStatus("DisplayMode");
  if (asks("PrimaryScreen") || asks("SecondaryScreen")) {
    for (const auto& entry : screens_) {
      const ScreenRect& screen = entry.second;
      Json::Value rect(Json::objectValue);
      rect["Left"] = screen.rect.left;
      rect["Top"] = screen.rect.top;
      rect["Right"] = screen.rect.right;
      rect["Bottom"] = screen.rect.bottom;
      rect["DockSize"] = 0;
      out[screen.primary ? "PrimaryScreen" : "SecondaryScreen"] = rect;
    }
  }
  if (asks("Language")) out["Language"] = IniConfig().GetLanguage();
  if (asks("SmartVersion")) out["SmartVersion"] = versions_["SmartVersion"];

  // Second group.
  if (asks("DockTabButton")) {
    out["DockTabButton"]["AddButtonItem"] = IniConfig().GetDockBarItem();
  }
  if (asks("ToolbarPosOffset")) {
    Json::Value& offset = out["ToolbarPosOffset"];
    offset["VCenterPostilHOffset"] = -20;
    offset["HCenterPostilVOffset"] = -108;
  }
  if (asks("HomepageUrl") || asks("InfoPublishUrl")) {
    out["HomepageUrl"] = IniConfig().GetBackstageHtmPrefix() + "/#/home";
    out["InfoPublish"] = "0";
    out["InfoPublishUrl"] = "http://127.0.0.1/home.html";
    Json::Value events(Json::arrayValue);
    for (const char* name : kEventVector) events.append(name);
    out["EventVector"] = events;
  }
  if (asks("MeetingUrl")) out["MeetingUrl"] = kMeetingHost;
  if (asks("EBoard_KavoInfoUrl")) {
    const std::string api = IniConfig().GetBackstageApiPrefix();
    const std::string page = IniConfig().GetBackstageHtmPrefix();
    for (const PrefixedUrl& url : kEBoardUrls) {
      out[url.member] = (url.api ? api : page) + url.path;
    }
  }
  if (asks("EBoardStatus")) out["EBoardStatus"] = statuses_.GetStatus("EBoardStatus");

  // Third group.
  for (const char* key : kStatusAnswers) {
    if (asks(key)) out[key] = statuses_.GetStatus(key);
  }
  if (asks("CurrentApp") && !businessStack_.Empty()) out["CurrentApp"] = businessStack_.Top();
  if (asks("QuentaPassStatus")) out["QuentaPassStatus"] = statuses_.GetStatus("QuentaPassStatus");
}

void DorritPlugin::OnGetConfig(const Package& package, const Parameter& parameter, Parameter*) {
  LOG_TRACE_SCOPE();
  Parameter event;
  event.Root()["Action"] = "XmlConfig";
  // A missing "KeyXmlConfig" goes out as null; the event is raised all the same.
  event.Root()["Parameter"]["KeyXmlConfig"] = MemberOrNull(parameter, "KeyXmlConfig");
  if (!EventTrigger(package, event, nullptr, 5, nullptr)) {
    LOG_ERROR("Trigger event [%s] failed.", "XmlConfig");
  }
}
