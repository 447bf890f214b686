/* check_resources.c - reads Paarlo.exe's version block and icons the way Windows does.
 *
 *   check_resources EXE EXPECTED
 *
 * EXPECTED is a text file written by the test, one expectation a line:
 *   fixed FIELD VALUE        a field of the fixed version values (VALUE in C notation)
 *   version LANGUAGE         the version resource 1 is there in this language
 *   translation LANG CODEPAGE  the one translation entry
 *   string TABLE KEY VALUE   a string of that table; VALUE is the rest of the line
 *   icon GROUP LANGUAGE SIZE the group gives an image of SIZE x SIZE pixels
 * Each check prints one line; the exit status is 1 if any failed.
 */
#include <windows.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Count of checks that failed so far; main prints it and turns any nonzero count into exit status
   1. */
static int failed;

/* Every check ends here exactly once, so each expectation prints one line; got and want are
   printed only on a failure. */
static void report(int ok, const char *what, const char *got, const char *want)
{
    failed += !ok;
    if (ok)
        printf("ok   %s\n", what);
    else
        printf("FAIL %s: got %s, expected %s\n", what, got, want);
}

/* Both values are shown in hex, so a mismatch reads as, say, got 0x10000, expected 0x20000. */
static void check_number(const char *what, unsigned long got, unsigned long want)
{
    char g[32], w[32];
    snprintf(g, sizeof g, "0x%lX", got);
    snprintf(w, sizeof w, "0x%lX", want);
    report(got == want, what, g, w);
}

/* Finds a field of the fixed version values by its name through a table of offsets, so the
   expectation file can name any of these twelve fields without a branch for each; an unknown or
   differently cased name gives NULL. */
static const DWORD *fixed_field(const VS_FIXEDFILEINFO *info, const char *name)
{
    static const struct {
        const char *name;
        size_t offset;
    } fields[] = {
        {"Signature", offsetof(VS_FIXEDFILEINFO, dwSignature)},
        {"FileVersionMS", offsetof(VS_FIXEDFILEINFO, dwFileVersionMS)},
        {"FileVersionLS", offsetof(VS_FIXEDFILEINFO, dwFileVersionLS)},
        {"ProductVersionMS", offsetof(VS_FIXEDFILEINFO, dwProductVersionMS)},
        {"ProductVersionLS", offsetof(VS_FIXEDFILEINFO, dwProductVersionLS)},
        {"FileFlagsMask", offsetof(VS_FIXEDFILEINFO, dwFileFlagsMask)},
        {"FileFlags", offsetof(VS_FIXEDFILEINFO, dwFileFlags)},
        {"FileOS", offsetof(VS_FIXEDFILEINFO, dwFileOS)},
        {"FileType", offsetof(VS_FIXEDFILEINFO, dwFileType)},
        {"FileSubtype", offsetof(VS_FIXEDFILEINFO, dwFileSubtype)},
        {"FileDateMS", offsetof(VS_FIXEDFILEINFO, dwFileDateMS)},
        {"FileDateLS", offsetof(VS_FIXEDFILEINFO, dwFileDateLS)},
    };
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
        if (strcmp(fields[i].name, name) == 0)
            return (const DWORD *)((const char *)info + fields[i].offset);
    return NULL;
}

/* A missing block, a failed query or a result smaller than the structure all fail the check, so a
   field is only read from a complete VS_FIXEDFILEINFO. */
static void check_fixed(const void *block, const char *field, unsigned long want)
{
    char what[96];
    snprintf(what, sizeof what, "fixed %s", field);
    VS_FIXEDFILEINFO *info = NULL;
    UINT size = 0;
    /* The path "\\" asks VerQueryValue for the root of the block, which is the fixed version
       values. */
    if (!block || !VerQueryValueA(block, "\\", (void **)&info, &size) || size < sizeof *info) {
        report(0, what, "no fixed version values", "some");
        return;
    }
    const DWORD *value = fixed_field(info, field);
    if (!value) {
        report(0, what, "an unknown field", "a field of VS_FIXEDFILEINFO");
        return;
    }
    check_number(what, *value, want);
}

/* The result is compared as text: got stays "none" without a translation list, and becomes "N
   bytes" unless the list is exactly one language and code page pair of two WORDs, so two entries
   show as "8 bytes" and fail. */
static void check_translation(const void *block, unsigned long language, unsigned long codepage)
{
    WORD *pairs = NULL;
    UINT size = 0;
    char got[64] = "none", want[64];
    if (block && VerQueryValueA(block, "\\VarFileInfo\\Translation", (void **)&pairs, &size)) {
        snprintf(got, sizeof got, "%u bytes", size);
        if (size == 4)
            snprintf(got, sizeof got, "0x%04X 0x%04X", pairs[0], pairs[1]);
    }
    snprintf(want, sizeof want, "0x%04lX 0x%04lX", language, codepage);
    report(strcmp(got, want) == 0, "translation", got, want);
}

/* The path is built from the table and key exactly as given, so the table name must match the
   block's own spelling. */
static void check_string(const void *block, const char *table, const char *key, const char *want)
{
    char path[256], what[128];
    snprintf(path, sizeof path, "\\StringFileInfo\\%s\\%s", table, key);
    snprintf(what, sizeof what, "string %s %s", table, key);
    char *value = NULL;
    UINT length = 0;
    if (!block || !VerQueryValueA(block, path, (void **)&value, &length)) {
        report(0, what, "no such string", want);
        return;
    }
    /* The length counts the closing NUL, where there is a value at all. */
    char got[256];
    /* strnlen keeps the copy within the reported length, and the quotes around both sides make
       leading, trailing or missing spaces visible in a failure. */
    snprintf(got, sizeof got, "\"%.*s\"", (int)strnlen(value, length), value);
    char quoted[256];
    snprintf(quoted, sizeof quoted, "\"%s\"", want);
    report(strcmp(got, quoted) == 0, what, got, quoted);
}

/* Resource type 16 is RT_VERSION; FindResourceEx looks for the given language only, so a version
   resource in another language fails. */
static void check_version_language(HMODULE module, unsigned long language)
{
    HRSRC found =
        module ? FindResourceExA(module, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1), (WORD)language)
               : NULL;
    char want[32];
    snprintf(want, sizeof want, "language 0x%04lX", language);
    report(found != NULL, "version resource 1", "none in that language", want);
}

/* The size of the image that Windows picks from the group for SIZE pixels. */
static void check_icon(HMODULE module, const char *group, unsigned long language, int size)
{
    /* got starts at the first step that can fail and is overwritten as each step succeeds, so a
       failure names the step where the chain stopped. */
    char what[96], got[64] = "no group", want[32];
    snprintf(what, sizeof what, "icon %s 0x%04lX at %d pixels", group, language, size);
    snprintf(want, sizeof want, "%d x %d", size, size);
    HRSRC found =
        module ? FindResourceExA(module, MAKEINTRESOURCEA(14), group, (WORD)language) : NULL;
    BYTE *directory = found ? LockResource(LoadResource(module, found)) : NULL;
    if (directory) {
        snprintf(got, sizeof got, "no image");
        /* TRUE selects icons rather than cursors; Windows picks the entry that best fits the size,
           which may be a larger or smaller image, and 0 means none. */
        int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
        /* Type 3 is RT_ICON; the image is looked up in the same language as its group (type 14,
           RT_GROUP_ICON). */
        HRSRC image =
            id ? FindResourceExA(module, MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(id), (WORD)language)
               : NULL;
        BYTE *bits = image ? LockResource(LoadResource(module, image)) : NULL;
        /* Width and height 0: the image at its own size, not scaled to the one asked for. */
        HICON icon = bits ? CreateIconFromResourceEx(bits, SizeofResource(module, image), TRUE,
                                                     0x00030000, 0, 0, LR_DEFAULTCOLOR)
                          : NULL;
        /* GetIconInfo hands out bitmaps the caller must delete, hence the two DeleteObject calls
           after the size is read. */
        ICONINFO parts;
        BITMAP colour;
        if (icon && GetIconInfo(icon, &parts)) {
            snprintf(got, sizeof got, "no colour bitmap");
            /* A monochrome icon has no colour bitmap, and that is reported rather than a size. */
            if (parts.hbmColor && GetObjectA(parts.hbmColor, sizeof colour, &colour))
                snprintf(got, sizeof got, "%ld x %ld", colour.bmWidth, colour.bmHeight);
            DeleteObject(parts.hbmColor);
            DeleteObject(parts.hbmMask);
        } else if (bits) {
            snprintf(got, sizeof got, "an image Windows cannot make an icon of");
        }
        if (icon)
            DestroyIcon(icon);
    }
    report(strcmp(got, want) == 0, what, got, want);
}

/* A size of 0 means the file has no version information or cannot be read; a failed read frees the
   block, and every later check that needs it then fails on its own line. */
static void *version_block(const char *exe)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(exe, &ignored);
    void *block = size ? malloc(size) : NULL;
    if (block && !GetFileVersionInfoA(exe, 0, size, block)) {
        free(block);
        block = NULL;
    }
    report(block != NULL, "version block read", "none", "one");
    return block;
}

/* Cuts the next blank-separated word off *line. */
static char *word(char **line)
{
    /* Skips leading spaces, ends the word at the next space by overwriting it with a NUL, and
       moves *line past it; for "a  b c" it returns "a" and leaves " b c", and at the end of the
       line it returns "" from then on. */
    char *start = *line + strspn(*line, " ");
    char *end = start + strcspn(start, " ");
    *line = *end ? end + 1 : end;
    *end = '\0';
    return start;
}

int main(int argc, char **argv)
{
    /* Exit status 2 for a usage error or an unreadable expectation file keeps these apart from 1,
       failed checks. */
    if (argc != 3) {
        fputs("usage: check_resources EXE EXPECTED\n", stderr);
        return 2;
    }
    FILE *expected = fopen(argv[2], "r");
    if (!expected) {
        fprintf(stderr, "check_resources: cannot open %s\n", argv[2]);
        return 2;
    }
    void *block = version_block(argv[1]);
    /* Loaded as a data file, the executable's resources can be looked up without running its code;
       a failure is reported once here and again by each check that needs the module. */
    HMODULE module = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
    report(module != NULL, "loaded as a data file", "not loaded", "loaded");

    char line[512];
    while (fgets(line, sizeof line, expected)) {
        /* Cuts off the line end, a CR LF as well as an LF, so the file reads the same whatever its
           line ends. */
        line[strcspn(line, "\r\n")] = '\0';
        char *rest = line;
        char *kind = word(&rest);
        if (strcmp(kind, "fixed") == 0) {
            char *field = word(&rest);
            /* Base 0 reads numbers in C notation: 0x for hex, a leading 0 for octal, decimal
               otherwise. */
            check_fixed(block, field, strtoul(word(&rest), NULL, 0));
        } else if (strcmp(kind, "version") == 0) {
            check_version_language(module, strtoul(word(&rest), NULL, 0));
        } else if (strcmp(kind, "translation") == 0) {
            unsigned long language = strtoul(word(&rest), NULL, 0);
            check_translation(block, language, strtoul(word(&rest), NULL, 0));
        } else if (strcmp(kind, "string") == 0) {
            char *table = word(&rest);
            char *key = word(&rest);
            /* rest is everything after the one space behind the key, so the expected value keeps
               its own spaces, including further leading ones. */
            check_string(block, table, key, rest);
        } else if (strcmp(kind, "icon") == 0) {
            char *group = word(&rest);
            unsigned long language = strtoul(word(&rest), NULL, 0);
            check_icon(module, group, language, atoi(word(&rest)));
        } else if (*kind) {
            report(0, "expectation", kind, "fixed, version, translation, string or icon");
        }
    }
    fclose(expected);
    printf("resources: %d failed\n", failed);
    return failed ? 1 : 0;
}
