// The look of the guest pages the daemon writes itself (status, login
// success, logged out, IPv4 needed), the same as the login page's: a white
// card on a light background, sized for a phone. Every line of the frame is
// short: the status page goes out line by line.
#pragma once

#include <string>
#include <string_view>

// From the document type to the card's opening tag. title and head_extra
// are markup, written as they are: escape any value placed in them.
std::string card_page_start(std::string_view title, std::string_view head_extra = {});

// Closes the card and the document.
std::string card_page_end();
