#include "portal/portal_card.h"

namespace {

// No script runs on these pages; a value that slipped its escaping could
// not load or run anything either.
constexpr const char* CARD_HEAD =
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'; form-action http: https:\">\n";

// One rule a line. A label never breaks; a value of any length wraps within
// the card. Input and link buttons alike fill the card's width and are big
// enough for a thumb.
constexpr const char* CARD_STYLE =
    "<style>\n"
    "*{box-sizing:border-box}\n"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "font:16px/1.4 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;"
    "color:#1d2733;background:#eef2f6}\n"
    "main{width:100%;max-width:24rem;margin:1rem;padding:1.5rem;background:#fff;"
    "border-radius:12px;box-shadow:0 2px 12px rgba(0,0,0,.08)}\n"
    "h1{margin:0 0 .25rem;font-size:1.5rem}\n"
    "p{margin:0 0 1rem;color:#5b6776}\n"
    "table{width:100%;margin-top:.75rem;border-collapse:collapse}\n"
    "td{padding:.6rem 0;border-top:1px solid #e3e8ee;color:#5b6776;white-space:nowrap}\n"
    "td+td,.user td{white-space:normal;overflow-wrap:anywhere;font-weight:600;color:inherit}\n"
    "td+td{padding-left:1rem;text-align:right}\n"
    ".user td{border-top:0;font-size:1.2rem}\n"
    "input[type=submit],.button{display:block;width:100%;margin-top:1.5rem;padding:.85rem;"
    "font:inherit;font-size:1.05rem;font-weight:600;color:#fff;background:#1a73e8;border:0;"
    "border-radius:8px;text-align:center;text-decoration:none;cursor:pointer;"
    "-webkit-appearance:none;appearance:none}\n"
    "</style>\n";

}  // namespace

std::string card_page_start(std::string_view title, std::string_view head_extra) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head>\n";
    page += CARD_HEAD;
    page += head_extra;
    page += "<title>";
    page += title;
    page += "</title>\n";
    page += CARD_STYLE;
    page += "</head><body>\n<main>\n";
    return page;
}

std::string card_page_end() { return "</main>\n</body></html>\n"; }
