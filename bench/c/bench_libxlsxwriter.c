/* The .xlsx write of bench_xlsx.py's cells through libxlsxwriter (C), as a peer.
 *
 * Usage: bench_libxlsxwriter CELLS_FILE OUT_DIR REPEATS
 *
 * CELLS_FILE holds "ROWS COLS" on its first line, then one cell per line in row-major order:
 * "s WORD", "n NUMBER" or "d YEAR MONTH DAY HOUR MINUTE SECOND". The cells are loaded into
 * memory before any clock starts. Each repeat writes OUT_DIR/libxlsxwriter-N.xlsx in
 * constant_memory mode (strings inline, one row in memory), numbers with write_number and
 * date-times with write_datetime and a "yyyy-mm-dd hh:mm:ss" format.
 *
 * Prints one line per repeat: "SECONDS ADDED_PEAK_BYTES FILE_BYTES", where the added peak is
 * VmHWM after the write minus VmRSS before it (the peak is reset before each write).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <xlsxwriter.h>

enum kind { WORD, NUMBER, DATETIME };

struct cell {
    enum kind kind;
    double number;
    lxw_datetime datetime;
    char *word;
};

static long status_bytes(const char *field) {
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    size_t n = strlen(field);
    long kib = -1;
    if (!f) return -1;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            kib = strtol(line + n + 1, NULL, 10);
            break;
        }
    }
    fclose(f);
    return kib * 1024;
}

static void reset_peak(void) {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (f) {
        fputs("5", f);
        fclose(f);
    }
}

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static struct cell *load(const char *path, int *rows, int *cols) {
    FILE *f = fopen(path, "r");
    if (!f || fscanf(f, "%d %d\n", rows, cols) != 2) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(2);
    }
    size_t count = (size_t)*rows * (size_t)*cols;
    struct cell *cells = calloc(count, sizeof *cells);
    char line[512];
    for (size_t i = 0; i < count; i++) {
        if (!fgets(line, sizeof line, f)) {
            fprintf(stderr, "%s ends after %zu cells\n", path, i);
            exit(2);
        }
        line[strcspn(line, "\n")] = '\0';
        struct cell *c = &cells[i];
        if (line[0] == 's') {
            c->kind = WORD;
            c->word = strdup(line + 2);
        } else if (line[0] == 'n') {
            c->kind = NUMBER;
            c->number = strtod(line + 2, NULL);
        } else {
            c->kind = DATETIME;
            lxw_datetime *d = &c->datetime;
            if (sscanf(line + 2, "%d %d %d %d %d %lf", &d->year, &d->month, &d->day, &d->hour,
                       &d->min, &d->sec) != 6) {
                fprintf(stderr, "bad date-time line: %s\n", line);
                exit(2);
            }
        }
    }
    fclose(f);
    return cells;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s CELLS_FILE OUT_DIR REPEATS\n", argv[0]);
        return 2;
    }
    int rows, cols;
    struct cell *cells = load(argv[1], &rows, &cols);
    int repeats = atoi(argv[3]);
    for (int repeat = 0; repeat < repeats; repeat++) {
        char path[4096];
        snprintf(path, sizeof path, "%s/libxlsxwriter-%d.xlsx", argv[2], repeat);
        reset_peak();
        long rss_before = status_bytes("VmRSS");
        double start = now();
        lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
        lxw_workbook *workbook = workbook_new_opt(path, &options);
        lxw_worksheet *worksheet = workbook_add_worksheet(workbook, "Data");
        lxw_format *date_format = workbook_add_format(workbook);
        format_set_num_format(date_format, "yyyy-mm-dd hh:mm:ss");
        const struct cell *c = cells;
        for (int r = 0; r < rows; r++) {
            for (int col = 0; col < cols; col++, c++) {
                switch (c->kind) {
                case WORD: worksheet_write_string(worksheet, r, col, c->word, NULL); break;
                case NUMBER: worksheet_write_number(worksheet, r, col, c->number, NULL); break;
                case DATETIME:
                    worksheet_write_datetime(worksheet, r, col, (lxw_datetime *)&c->datetime,
                                             date_format);
                    break;
                }
            }
        }
        lxw_error error = workbook_close(workbook);
        double seconds = now() - start;
        if (error != LXW_NO_ERROR) {
            fprintf(stderr, "workbook_close: %s\n", lxw_strerror(error));
            return 1;
        }
        struct stat st;
        stat(path, &st);
        printf("%.6f %ld %lld\n", seconds, status_bytes("VmHWM") - rss_before,
               (long long)st.st_size);
        fflush(stdout);
    }
    return 0;
}
