// FAT names: parsing a path segment into its long form (UCS-2) and its 8.3 basis,
// numeric tails, long-name entries and their checksum, and short names as text.
//
// Short-name basis (the VFAT rules): the long name upper-cased into code page 437;
// leading dots and all spaces dropped; dots before the last dropped; characters the
// page lacks, and "+,;=[]", become "_"; the body keeps 8 characters, the extension
// (after the last dot) 3. Any of these losses makes the name need a numeric tail
// ("BODY~1") and long-name entries. A lossless name still needs long-name entries when
// it has non-ASCII characters or mixes cases within body or extension; an all-lower
// body or extension is recorded by a case flag instead.
#include "platform/fat/fat_internal.h"
#include "platform/fat/fat_unicode.h"

namespace fat {

namespace {

// Byte offsets of the 13 UCS-2 units within a long-name entry.
constexpr uint8_t lfn_offsets[LFN_UNITS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

bool in_set(const char *set, uint32_t c) { return c > 0 && c < 0x80 && strchr(set, int(c)); }

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// First unit of long-name entry `ent` within the whole name.
inline unsigned lfn_start(const uint8_t *ent) { return ((ent[LDIR_Ord] & 0x3F) - 1u) * LFN_UNITS; }

// The 8.3 basis of the long name lfn[0..n) into fn; returns the NS_ flags it needs.
uint8_t make_basis(const uint16_t *lfn, unsigned n, uint8_t *fn) {
    memset(fn, ' ', 11);
    bool loss = false, wide = false;
    unsigned si = 0;
    while (lfn[si] == ' ' || lfn[si] == '.') si++;
    if (si) loss = true;
    unsigned dot = n;
    for (unsigned k = n; k > si; k--) {
        if (lfn[k - 1] == '.') {
            dot = k - 1;
            break;
        }
    }
    uint8_t part = NS_BODY, lower = 0, upper = 0;
    unsigned i = 0, limit = 8;
    for (unsigned k = si; k < n; k++) {
        uint16_t wc = lfn[k];
        if (k == dot) {
            part = NS_EXT;
            i = 8;
            limit = 11;
            continue;
        }
        if (wc == ' ' || wc == '.') {
            loss = true;
            continue;
        }
        if (i >= limit) {
            loss = true;
            if (part == NS_EXT) break;
            k = dot - 1; // the rest of the body is dropped
            continue;
        }
        uint8_t b;
        if (wc >= 0x80) {
            wide = true;
            b = 0;
            if (wc < 0xD800 || wc > 0xDFFF) {
                // Upper case where the page has it (it lacks a few, such as Ï).
                b = fat_oem_from_unicode(fat_upcase(wc));
                if (!b) b = fat_oem_from_unicode(wc);
            }
            if (!b) {
                b = '_';
                loss = true;
            }
        } else if (in_set("+,;=[]", wc)) {
            b = '_';
            loss = true;
        } else if (wc >= 'a' && wc <= 'z') {
            b = uint8_t(wc - 0x20);
            lower |= part;
        } else {
            if (wc >= 'A' && wc <= 'Z') upper |= part;
            b = uint8_t(wc);
        }
        if (i == 0 && b == DDEM) b = RDDEM;
        fn[i++] = b;
    }
    if (loss) return NS_LOSS | NS_LFN;
    if (wide || (lower & upper)) return NS_LFN;
    return lower;
}

} // namespace

FRESULT create_name(DIR *dp, const char **path) {
    uint16_t *lfn = dp->fs->lfnbuf;
    const char *p = *path;
    unsigned n = 0;
    while (*p && !is_separator(*p)) {
        uint32_t c = fat_utf8_decode(&p);
        if (c == FAT_BAD_CHAR || c < 0x20 || in_set("\"*:<>?|", c)) return FR_INVALID_NAME;
        if (c >= 0x10000) {
            // Outside the basic plane: a surrogate pair, as other systems store it.
            if (n + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            c -= 0x10000;
            lfn[n++] = uint16_t(0xD800 | (c >> 10));
            lfn[n++] = uint16_t(0xDC00 | (c & 0x3FF));
        } else {
            if (n + 1 > FF_MAX_LFN) return FR_INVALID_NAME;
            lfn[n++] = uint16_t(c);
        }
    }
    while (is_separator(*p)) p++;
    *path = p;
    uint8_t last = *p ? 0 : NS_LAST;
    if (n == 0) return FR_INVALID_NAME;
    if (n <= 2 && lfn[0] == '.' && (n == 1 || lfn[1] == '.')) {
        memset(dp->fn, ' ', 11);
        memset(dp->fn, '.', n);
        lfn[n] = 0;
        dp->ns = NS_DOT | last;
        return FR_OK;
    }
    // Trailing spaces and dots are not part of a name.
    while (n && (lfn[n - 1] == ' ' || lfn[n - 1] == '.')) n--;
    if (n == 0) return FR_INVALID_NAME;
    lfn[n] = 0;
    dp->ns = uint8_t(make_basis(lfn, n, dp->fn) | last);
    return FR_OK;
}

uint8_t sfn_checksum(const uint8_t *sfn) {
    uint8_t sum = 0;
    for (unsigned i = 0; i < 11; i++) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    return sum;
}

bool lfn_compare(const uint16_t *lfn, const uint8_t *ent) {
    unsigned i = lfn_start(ent);
    for (uint8_t off : lfn_offsets) {
        uint16_t wc = ld16(ent + off);
        if (wc == 0) return i <= FF_MAX_LFN && lfn[i] == 0;
        if (i >= FF_MAX_LFN || fat_upcase(wc) != fat_upcase(lfn[i])) return false;
        i++;
    }
    // The last part without a terminator ends exactly where the name does.
    return !(ent[LDIR_Ord] & LLEF) || lfn[i] == 0;
}

bool lfn_pick(uint16_t *lfn, const uint8_t *ent) {
    unsigned i = lfn_start(ent);
    for (uint8_t off : lfn_offsets) {
        uint16_t wc = ld16(ent + off);
        if (wc == 0) {
            if (i > FF_MAX_LFN) return false;
            lfn[i] = 0;
            return true;
        }
        if (i >= FF_MAX_LFN) return false;
        lfn[i++] = wc;
    }
    if (ent[LDIR_Ord] & LLEF) lfn[i] = 0;
    return true;
}

void lfn_put(const uint16_t *lfn, uint8_t *ent, uint8_t ord, uint8_t sum, bool last) {
    ent[LDIR_Ord] = uint8_t(ord | (last ? LLEF : 0));
    ent[LDIR_Attr] = AM_LFN;
    ent[LDIR_Type] = 0;
    ent[LDIR_Chksum] = sum;
    st16(ent + LDIR_FstClusLO, 0);
    unsigned i = (ord - 1u) * LFN_UNITS;
    bool ended = false;
    for (uint8_t off : lfn_offsets) {
        // After the terminator the unused units are 0xFFFF.
        uint16_t wc = 0xFFFF;
        if (!ended) {
            wc = lfn[i++];
            ended = wc == 0;
        }
        st16(ent + off, wc);
    }
}

void sfn_with_tail(uint8_t *sfn, const uint8_t *basis, const uint16_t *lfn, unsigned seq) {
    memcpy(sfn, basis, 11);
    uint32_t num = seq;
    if (seq > 4) {
        // Past the first few tails, numbers drawn from the long name avoid probing
        // every "~N" of a crowded directory.
        uint32_t h = 2166136261u;
        for (const uint16_t *p = lfn; *p; p++) h = (h ^ *p) * 16777619u;
        num = 5 + (h + seq * 2654435761u) % 99995u;
    }
    char digits[8];
    unsigned t = 0;
    do {
        digits[t++] = char('0' + num % 10);
        num /= 10;
    } while (num);
    unsigned body = 0;
    while (body < 8 && sfn[body] != ' ') body++;
    unsigned pos = body < 8 - (t + 1) ? body : 8 - (t + 1);
    sfn[pos++] = '~';
    while (t) sfn[pos++] = uint8_t(digits[--t]);
}

unsigned sfn_text(const uint8_t *sfn, uint8_t nt, char *out) {
    unsigned body = 8, ext = 3, n = 0;
    while (body && sfn[body - 1] == ' ') body--;
    while (ext && sfn[8 + ext - 1] == ' ') ext--;
    for (unsigned i = 0; i < 11; i++) {
        if (i < 8 ? i >= body : i - 8 >= ext) continue;
        if (i == 8) out[n++] = '.';
        uint8_t b = sfn[i];
        if (i == 0 && b == RDDEM) b = DDEM;
        if (b >= 'A' && b <= 'Z' && (nt & (i < 8 ? NT_BODY_LOWER : NT_EXT_LOWER))) b = uint8_t(b + 0x20);
        n += fat_utf8_encode(fat_unicode_from_oem(b), out + n);
    }
    return n;
}

} // namespace fat
