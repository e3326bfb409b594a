/* A host written in C, bound to libferrant.so at load time: it knows the
 * exports only as C functions, so a string argument is an address it may
 * leave NULL. It puts a factory failure in the error slot, then calls
 * GetErrorStr(NULL) and GetError(NULL) and says what the slot holds after
 * each. Exit 0 when it got that far. */

#include <stdbool.h>
#include <stdio.h>

bool CreateBalanca(void **out);
bool GetHasError(void);
void GetError(void **out);
void GetErrorStr(void *message);

int main(void)
{
    if (CreateBalanca(NULL))
        return 3;
    printf("antes=%d\n", GetHasError() ? 1 : 0);
    GetErrorStr(NULL);
    printf("GetErrorStr(NULL)=%d\n", GetHasError() ? 1 : 0);
    GetError(NULL);
    printf("GetError(NULL)=%d\n", GetHasError() ? 1 : 0);
    fflush(stdout);
    return 0;
}
