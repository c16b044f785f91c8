// Diskette tool double for end-to-end runs of the installer: the update lies
// ready in c:\_tempo_ already, so the extraction has nothing to do but report
// its success the way the tool does, by removing the end marker.
#include "platform/dos/dos.h"

int main()
{
    dos::remove("c:\\end.tar");
    return 1;
}
