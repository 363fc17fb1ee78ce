/*
 * Runs a program with the set names of a list file appended to its
 * arguments, so that a benchmark command stays short whatever the number of
 * sets (hyperfine passes its command as one argument, which the kernel caps
 * at 128 KiB). With -y the program's standard input holds "y" answers.
 *   with_names [-y] LIST PROGRAM [ARG...]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    int answer = argc > 1 && strcmp(argv[1], "-y") == 0;
    if (argc < 3 + answer) {
        fprintf(stderr, "usage: with_names [-y] LIST PROGRAM [ARG...]\n");
        return 2;
    }
    FILE *list = fopen(argv[1 + answer], "r");
    if (!list) {
        perror(argv[1 + answer]);
        return 2;
    }
    size_t n = 0, room = 1024;
    char **args = malloc(room * sizeof *args);
    for (int i = 2 + answer; i < argc; i++)
        args[n++] = argv[i];
    char *line = NULL;
    size_t size = 0;
    ssize_t len;
    while ((len = getline(&line, &size, list)) > 0) {
        if (line[len - 1] == '\n')
            line[len - 1] = '\0';
        if (n + 2 > room)
            args = realloc(args, (room *= 2) * sizeof *args);
        args[n++] = strdup(line);
    }
    args[n] = NULL;
    if (answer) {
        int p[2];
        if (pipe(p) != 0 || write(p[1], "y\ny\n", 4) != 4)
            return 2;
        close(p[1]);
        dup2(p[0], 0);
        close(p[0]);
    }
    execv(args[0], args);
    perror(args[0]);
    return 127;
}
