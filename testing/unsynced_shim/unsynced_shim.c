/* Notes each flush to the disk a program asks for: one line per fsync or
 * fdatasync that succeeded, "<dev> <inode> <mtime s> <mtime ns> <path>",
 * appended to the file ZEL_FSYNC_JOURNAL names. What a file held when it
 * was flushed is known by its modification time then; a folder's flush
 * makes durable the names made in it up to that time. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static void note(int fd)
{
    const char *journal = getenv("ZEL_FSYNC_JOURNAL");
    if (!journal || !*journal)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    char link[64], path[PATH_MAX] = "";
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    char line[PATH_MAX + 128];
    const int len = snprintf(line, sizeof line, "%llu %llu %lld %ld %s\n", (unsigned long long)st.st_dev,
                             (unsigned long long)st.st_ino, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec, path);
    const int out = open(journal, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0)
        return;
    /* One write of a short line to a file opened for appending: whole. */
    if (write(out, line, (size_t)len) < 0) {
    }
    close(out);
}

int fsync(int fd)
{
    const int r = (int)syscall(SYS_fsync, fd);
    if (r == 0)
        note(fd);
    return r;
}

int fdatasync(int fd)
{
    const int r = (int)syscall(SYS_fdatasync, fd);
    if (r == 0)
        note(fd);
    return r;
}
