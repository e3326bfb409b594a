/* A host written in C, bound to libferrant.so at load time: it knows the
 * exports only as C functions, so a string argument is an address it may
 * leave NULL.
 *
 *   ferrant-c-host            puts a factory failure in the error slot, then
 *                             calls GetErrorStr(NULL) and GetError(NULL) and
 *                             says what the slot holds after each.
 *   ferrant-c-host nulos DIR  (home folder DIR) calls every interface method
 *                             that takes an argument by reference with NULL
 *                             there, through the objects' method tables as
 *                             a C caller reaches them, and prints one line
 *                             per call: its answer and whether a failure
 *                             came back (handed out or in the slot).
 *
 * Exit 0 when it got that far. */

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

bool CreateBalanca(void **out);
bool CreateNFCe(void **out);
bool CreateTef(void **out);
bool CreatePix(void **out);
bool GetHasError(void);
void GetError(void **out);
void GetErrorStr(void *message);

/* Slot n of an object's method table (slot 0 AddRef, 1 Release, then the
 * interface's methods in the header's order). */
static void *slot(void *object, int n)
{
    return (*(void ***)object)[n];
}

static void release(void *object)
{
    if (object != NULL)
        ((uint32_t(*)(void *))slot(object, 1))(object);
}

/* A failure came back: handed out in `handed` or left in the slot; both are
 * emptied. */
static int failure(void *handed)
{
    int seen = handed != NULL;
    release(handed);
    if (GetHasError()) {
        void *slotted = NULL;
        GetError(&slotted);
        seen = seen || slotted != NULL;
        release(slotted);
    }
    return seen;
}

/* Room for a result record the library builds (a C host cannot destroy its
 * texts, so they are left to the end of the process). */
static _Alignas(16) unsigned char record[4096];

static int nulls(const char *home)
{
    char value[4096];
    snprintf(value, sizeof value, "%ld:%s", (long)getpid(), home);
    setenv("ZEL_PROCESS_HOME", value, 1);

    void *nfce = NULL, *tef = NULL, *pix = NULL, *balanca = NULL, *err = NULL;
    if (!CreateNFCe(&nfce) || !CreateTef(&tef) || !CreatePix(&pix) || !CreateBalanca(&balanca))
        return 3;
    bool ok;

    /* IBalanca: 4 SetConfig(const TBalancaConfig &), 5 LerPeso(int32, double &) */
    ok = ((bool (*)(void *, const void *))slot(balanca, 4))(balanca, NULL);
    printf("SetConfig=%d falha=%d\n", ok, failure(NULL));
    ok = ((bool (*)(void *, int32_t, double *))slot(balanca, 5))(balanca, 100, NULL);
    printf("LerPeso=%d falha=%d\n", ok, failure(NULL));

    /* ITef: 2 CarregarConfiguracaoTEF(const TTefDialData &, IError **),
     * 3 IniciarTEF(const TTefDialData &) -> record */
    err = NULL;
    ok = ((bool (*)(void *, const void *, void **))slot(tef, 2))(tef, NULL, &err);
    printf("CarregarConfiguracaoTEF=%d falha=%d\n", ok, failure(err));
    ((void (*)(void *, void *, const void *))slot(tef, 3))(record, tef, NULL);
    printf("IniciarTEF falha=%d\n", failure(NULL));

    /* IPixCobranca: 2 Configurar(const TPixData &), 3 GerarCobranca(const
     * TPixData &, TPixRetorno &, IError **), 4 ConsultaPix(const TPixData &)
     * -> record */
    ok = ((bool (*)(void *, const void *))slot(pix, 2))(pix, NULL);
    printf("Configurar=%d falha=%d\n", ok, failure(NULL));
    err = NULL;
    ok = ((bool (*)(void *, const void *, void *, void **))slot(pix, 3))(pix, NULL, record, &err);
    printf("GerarCobranca(PixData)=%d falha=%d\n", ok, failure(err));
    err = NULL;
    ok = ((bool (*)(void *, const void *, void *, void **))slot(pix, 3))(pix, NULL, NULL, &err);
    printf("GerarCobranca(PixData,ARetorno)=%d falha=%d\n", ok, failure(err));
    ((void (*)(void *, void *, const void *))slot(pix, 4))(record + 2048, pix, NULL);
    printf("ConsultaPix falha=%d\n", failure(NULL));

    /* INFCe: 5 ImprimirSangriaSuprimento(int32, int32, int32, const string &,
     * IError **), 7 GetDadosCertificado(const string &, const string &,
     * TRetDadosCertificado &, IError **), 8 SetConnection(const string &),
     * 9 ValidaDocumento(int32, const string &), 11 ImprimirViasTef(const
     * TStringList &, int32) */
    err = NULL;
    ok = ((bool (*)(void *, int32_t, int32_t, int32_t, const void *, void **))slot(nfce, 5))(nfce, 1, 1, 1, NULL,
                                                                                            &err);
    printf("ImprimirSangriaSuprimento=%d falha=%d\n", ok, failure(err));
    err = NULL;
    ok = ((bool (*)(void *, const void *, const void *, void *, void **))slot(nfce, 7))(nfce, NULL, NULL, NULL, &err);
    printf("GetDadosCertificado=%d falha=%d\n", ok, failure(err));
    ((void (*)(void *, const void *))slot(nfce, 8))(nfce, NULL);
    printf("SetConnection falha=%d\n", failure(NULL));
    ok = ((bool (*)(void *, int32_t, const void *))slot(nfce, 9))(nfce, 0, NULL);
    printf("ValidaDocumento=%d falha=%d\n", ok, failure(NULL));
    ((void (*)(void *, const void *, int32_t))slot(nfce, 11))(nfce, NULL, 1);
    printf("ImprimirViasTef falha=%d\n", failure(NULL));

    release(nfce);
    release(tef);
    release(pix);
    release(balanca);
    fflush(stdout);
    /* The records' texts cannot be freed from C: no leak report for them. */
    _exit(0);
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "nulos") == 0)
        return nulls(argv[2]);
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
