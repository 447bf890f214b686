/* getline_reference.c - test-only: the two names as glibc's own getline and __fpurge give
 * them, written the way the program's result line starts, then the pause's one byte read. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdio_ext.h>
#include <unistd.h>

/* One name: a line of standard input without its line feed (and a CR before
 * it), then whatever the buffer still holds dropped. */
static void write_name(void)
{
    char *line = NULL;
    size_t size = 0;
    ssize_t length = getline(&line, &size, stdin);
    if (length > 0 && line[length - 1] == '\n') {
        --length;
        if (length > 0 && line[length - 1] == '\r')
            --length;
    }
    __fpurge(stdin);
    if (length > 0)
        fwrite(line, 1, (size_t)length, stdout);
}

int main(void)
{
    char byte;
    write_name();
    fputs(" und ", stdout);
    write_name();
    fputs(" ergaenzen sich zu ", stdout);
    fflush(stdout);
    if (read(STDIN_FILENO, &byte, 1) < 0)
        return 1;
    return 0;
}
