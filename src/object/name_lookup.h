// The comparison by which name lookup matches a member's name.
#pragma once

// The quick test on the first units (equal, or 0x20 apart either way), then the full
// case-insensitive comparison of the C runtime. Every path of name lookup decides by this.
bool MemberNameMatches(const wchar_t* memberName, const wchar_t* name);
