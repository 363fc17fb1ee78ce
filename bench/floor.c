/*
 * The floor for header reports: what any program must spend to open each
 * file of a set, read its header bytes with one read, and write about as
 * much text per set as pelvorn writes, through one buffered stream. No
 * checks, no byte-order handling beyond what the text needs.
 *   floor SET...
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* For each set, main has read_header fill four buffers, one open, read and close per file, then
   prints the table header itself and hands the two 100-byte headers to shape_report. The buffers
   are reused from set to set. A failed open, a failed read and an empty file all count as 0 bytes,
   and the .dbf and .prj counts bound the field list and the coordinate text. */
static size_t read_header(const char *base, const char *ext, unsigned char *buf, size_t size)
{
    char path[4096];
    snprintf(path, sizeof path, "%s%s", base, ext);
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, buf, size);
    close(fd);
    return n > 0 ? (size_t)n : 0;
}

static void shape_report(const char *base, const char *ext, const unsigned char *h)
{
    double box[8];
    /* Offset 36 is not a multiple of 8, so the doubles are copied out rather than read in place;
       the 64 bytes end exactly at byte 100. */
    memcpy(box, h + 36, sizeof box);
    /* File code and length are assembled high byte first, version low byte first: bytes 0, 0,
       0x27, 0x0A give 9994. */
    printf("\nHeader info from %s%s ...\n\nFile code                  = %i\n"
           "File length (16-bit words) = %i\nVersion                    = %i\n"
           "Shape type                 = %i\n\n",
           base, ext, (h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3],
           (h[24] << 24) | (h[25] << 16) | (h[26] << 8) | h[27], h[28] | (h[29] << 8),
           h[32]);
    for (int i = 0; i < 8; i++)
        printf("Bounding box %-14s= %f\n", "xmin", box[i]);
    printf("\n");
}

int main(int argc, char **argv)
{
    static unsigned char dbf[4096], shp[100], shx[100], prj[2049];
    for (int i = 1; i < argc; i++) {
        const char *base = argv[i];
        size_t dn = read_header(base, ".dbf", dbf, sizeof dbf);
        read_header(base, ".shp", shp, sizeof shp);
        read_header(base, ".shx", shx, sizeof shx);
        size_t pn = read_header(base, ".prj", prj, sizeof prj);
        printf("\n------------------------------------------------------------\n");
        /* The field count comes from the header length: 129 bytes give 128 / 32 - 1 = 3. */
        printf("\nHeader info from %s.dbf ...\n\nFile code                  = %i\n"
               "Year                       = %i\nMonth                      = %i\n"
               "Day                        = %i\nNumber of records          = %i\n"
               "Number of bytes in header  = %i\nNumber of bytes in record  = %i\n"
               "Number of fields           = %i\n\n %5s %15s %7s %7s %7s\n\n",
               base, dbf[0], dbf[1], dbf[2], dbf[3], dbf[4] | (dbf[5] << 8),
               dbf[8] | (dbf[9] << 8), dbf[10] | (dbf[11] << 8), ((dbf[8] | (dbf[9] << 8)) - 1) / 32 - 1,
               "Field", "fnam", "ftyp", "flen", "fdec");
        /* Stops at the 0x0D terminator or at the first descriptor not wholly read; a full
           4096-byte buffer holds at most 127. */
        for (size_t f = 0; 32 + 32 * f + 32 <= dn && dbf[32 + 32 * f] != 0x0D; f++) {
            const unsigned char *d = dbf + 32 + 32 * f;
            /* The precision 11 stops at the end of the name field even without a NUL. */
            printf(" %5i %15.11s %7c %7i %7d\n", (int)f + 1, (const char *)d, d[11], d[16], d[17]);
        }
        printf("\n");
        shape_report(base, ".shp", shp);
        shape_report(base, ".shx", shx);
        /* The buffer gets no terminating NUL, so pn limits the print. */
        printf("\nCoordinate system info from %s.prj ...\n\n%.*s\n", base, (int)pn, (const char *)prj);
    }
    printf("\n------------------------------------------------------------\n");
    return 0;
}
