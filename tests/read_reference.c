/* read_reference.c - reads two names as msvcrt reads them, a byte at a time with getc,
 * dropping what its buffer fetched beyond each line with fflush(stdin), and prints
 * each name in hex on a line of its own ("-" for an empty one).
 *
 * Paarlo.exe on the same input must read the same two names.
 */
#include <stdio.h>
#include <stdlib.h>

static int ended; /* msvcrt may forget the end of input on the flush; the dialogue does not */

static void read_and_print(void)
{
    size_t length = 0;
    int c;
    while (!ended && (c = getc(stdin)) != '\n') {
        if (c == EOF) {
            ended = 1;
            break;
        }
        printf("%02x", (unsigned)c);
        ++length;
    }
    fflush(stdin);
    puts(length ? "" : "-");
}

int main(void)
{
    read_and_print();
    read_and_print();
    return 0;
}
