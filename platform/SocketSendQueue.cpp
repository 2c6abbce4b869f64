/*
 * Reads the socket's send-queue count with the Linux SIOCOUTQ ioctl; a failure or a negative count
 * gives -1.
 */
#include "platform/SocketSendQueue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace platform {

long UnacknowledgedBytes(int socket) {
    int bytes = 0;
    if (ioctl(socket, SIOCOUTQ, &bytes) != 0 || bytes < 0) return -1;
    return bytes;
}

}  // namespace platform
