#include "platform/utf8_locale.h"

#ifndef _WIN32
#include <langinfo.h>
#include <locale.h>

#include <string_view>
#endif

namespace kestrin::platform {

#ifdef _WIN32
ScopedUtf8Locale::ScopedUtf8Locale() {}
ScopedUtf8Locale::~ScopedUtf8Locale() {}
#else
ScopedUtf8Locale::ScopedUtf8Locale() {
    if (std::string_view(nl_langinfo(CODESET)) == "UTF-8") return;
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return;
    utf8_ = utf8;
    previous_ = uselocale(utf8);
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
    if (utf8_ == nullptr) return;
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(utf8_));
}
#endif

}  // namespace kestrin::platform
