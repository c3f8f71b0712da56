/*
 * Builds the About page's HTML from the loaded language texts and edition configuration.
 * AboutPageTextsFromSettings gathers the texts, and AboutPageHtml lays them into a fixed-size
 * page. Each text goes through Html where it stands in markup or an attribute, and through
 * ScriptString where it is an argument in an onclick script. The copy control receives the name,
 * version and website joined by newlines.
 */
#include "app/aboutpage.h"

#include <cstdio>

#include "app/settings.h"

namespace {

// Escapes the UTF-8 bytes one at a time. Bytes of multibyte characters are all 0x80 or above, so
// they pass unchanged. For example "a<b" becomes "a&lt;b". Both quote kinds are escaped, so the
// result fits inside either attribute quote.
std::string Html(const CString& text) {
  std::string out;
  for (char c : text.ToUtf8()) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A script string literal whose characters other than letters, digits and blanks are \u
// escapes: no quote, backslash, line end or markup character of the text reaches the script
// or the attribute around it.
std::string ScriptString(const CString& text) {
  std::string out = "'";
  for (int i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text[i];
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ') {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
      out += buf;
    }
  }
  return out + "'";
}

}  // namespace

AboutPageTexts AboutPageTextsFromSettings() {
  AboutPageTexts t;
  t.title = GetLangStr(u"About");
  t.name = GetSoftCfg(u"LocalName");
  // The language's version label, ": ", the compiled version, a blank, then the configured edition
  // version.
  t.version = GetLangStr(u"SoftVer") + u": " + kProgramVersion + u" " + GetBaseCfg(u"Version");
  t.web = GetSoftCfg(u"Web");
  t.copy = GetLangStr(u"AboutCopy");
  t.close = GetLangStr(u"Close");
  return t;
}

std::string AboutPageHtml(const AboutPageTexts& t) {
  // The website line is added only when there is one, so the copied text never ends in an empty
  // line.
  const CString copied = t.name + u"\n" + t.version + (t.web.IsEmpty() ? CString() : u"\n" + t.web);
  const std::string button =
      "display:inline-block;width:110px;padding:8px 0;margin-left:16px;text-align:center;color:#ffffff;"
      "background-color:#2f6fb3;text-decoration:none";
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Html(t.title) +
      "</title></head>\n<body style=\"margin:0\">\n"
      "<div style=\"width:755px;height:480px;overflow:hidden;background-color:#f3f6fa;font-family:sans-serif;"
      "color:#202830\">\n"
      "<div style=\"height:56px;padding:24px 32px 0 32px;background-color:#2f6fb3;color:#ffffff;font-size:24px\">" +
      Html(t.name) + "</div>\n<div style=\"padding:40px 32px 0 32px;font-size:16px\">\n<p>" + Html(t.version) + "</p>\n";
  if (!t.web.IsEmpty()) {
    // The href keeps the address visible and usable without script. The onclick passes it to
    // wc_OpenUrl and returns false, which cancels the browser's own following of the link.
    page += "<p><a href=\"" + Html(t.web) + "\" onclick=\"wc_OpenUrl(" + ScriptString(t.web) + "); return false\">" +
            Html(t.web) + "</a></p>\n";
  }
  // Both controls are "#" links whose onclick ends in return false, so clicking never navigates
  // the page itself.
  page += "</div>\n<div style=\"padding:150px 32px 0 0;text-align:right\">"
          "<a href=\"#\" style=\"" + button + "\" onclick=\"jsCopyTextData(" + ScriptString(copied) +
          ", 0); return false\">" + Html(t.copy) + "</a>"
          "<a href=\"#\" style=\"" + button + "\" onclick=\"wc_close(0); return false\">" + Html(t.close) +
          "</a></div>\n</div>\n</body></html>\n";
  return page;
}
