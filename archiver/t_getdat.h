// The date of option N as people type it, read into seconds since 1970.
#pragma once

// Date text of option N, in seconds since 1970, read against `now` (for
// "yesterday", "2 days ago", "last friday"); false on a parse error.
bool tar_get_date(const char* text, long long now, long long& out);
