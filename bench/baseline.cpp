// The floor for one append: the system calls a program that stores one
// record cannot do without, with nothing parsed and nothing checked.
#include <fcntl.h>
#include <unistd.h>

int main()
{
	static char buf[64 * 1024], rec[280];
	if (read(0, buf, sizeof buf) < 0)
		return 1;
	int fd = open("baza.txt", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
	struct flock lock = {};
	lock.l_type = F_WRLCK;
	lock.l_whence = SEEK_SET;
	fcntl(fd, F_SETLKW, &lock);
	if (write(fd, rec, sizeof rec) < 0)
		return 1;
	fdatasync(fd);
	close(fd);
	return 0;
}
