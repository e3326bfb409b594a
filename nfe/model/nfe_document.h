/*
 * Declares the nested value types that carry one invoice between the code that fills it and the
 * code that reads it. TNFe is the root: its Det list pairs a TProd with a TImposto for each item,
 * while parties, totals, transport, billing and payment sit directly on the root. Nothing links
 * the items to the totals, so code that changes an item has to bring Total up to date itself.
 * Repeating groups use TZarObjectList, and the signature and protocol go through AssignCopy, which
 * lets a plain assignment of TNFe copy the whole tree.
 */
#pragma once

// The in-memory form of one NF-e (model 55) or NFC-e (model 65) of the layout
// 4.00: a tree of plain classes, one per layout group, each property named
// after the layout field it holds. The model holds values only: it validates
// nothing and computes no totals (the writer does both).
//
// Every group is a value member of its holder, so it exists for the holder's
// whole life; lists own their items. Copying (copy constructor, operator= or
// TNFe::Assign) makes an independent deep copy of every group and list.
//
// This TNFe is zel::nfe::TNFe, distinct from the table entity of the same name.

#include "common/util/currency.h"
#include "common/util/datetime.h"
#include "nfe/codes/dfe_codes.h"
#include "nfe/codes/nfe_codes.h"
#include "nfe/model/object_list.h"

// TSignature and TProcNFe write their own XML; they live with the XML layer.
#include "nfe/xml/proc_nfe.h"
#include "nfe/xml/signature.h"

#include <string>

namespace zel::nfe {

using zel::Currency;
using zel::TDateTime;

// ---- infNFe and ide ---------------------------------------------------------------------

class TinfNFe {
public:
    // With its prefix the text is 47 characters long, so code that needs the bare key has to skip
    // the first three.
    std::string ID;     ///< "NFe" + the 44-digit access key
    // A double holds 4.00 exactly, but a version such as 3.10 has no exact binary form, so compare
    // with a tolerance.
    double Versao = 0;  ///< the versao attribute as a number (4.00)
};

// Identifies a paper invoice, which has no access key, by its state, month, issuer, model, series
// and number taken together.
class TRefNF {
public:
    int cUF = 0;
    // Year and month as four digits: March 2009 is "0903". Text keeps the leading zero that an int
    // would drop.
    std::string AAMM;
    std::string CNPJ;
    int modelo = 0;
    int serie = 0;
    int nNF = 0;
};

class TRefNFP {
public:
    int cUF = 0;
    std::string AAMM;
    std::string CNPJCPF;
    std::string IE;
    // Text here but an int in TRefNF, so a code such as "04" keeps its zero and the two fields
    // cannot be assigned to each other directly.
    std::string modelo;
    int serie = 0;
    int nNF = 0;
};

class TRefECF {
public:
    // Empty braces start the field at the enumeration's zero value, so a field nobody set looks
    // the same as one set to that value on purpose. The same holds for the other members
    // initialised with empty braces.
    TdfeECFModRef modelo{};
    std::string nECF;
    std::string nCOO;
};

// The layout makes each reference a choice between these forms, but here they exist side by side.
// Only their contents show which one is in use.
class TNFrefCollectionItem {
public:
    std::string refNFe;
    std::string refNFeSig;
    std::string refCTe;
    TRefNF RefNF;
    TRefECF RefECF;
    TRefNFP RefNFP;
};
using TNFrefCollection = TZarObjectList<TNFrefCollectionItem>;

/// Government purchase (tax reform placeholder).
class TgCompraGov {
public:
    TtpEnteGov tpEnteGov{};
    double pRedutor = 0;
};

class TIde {
public:
    int cUF = 0;
    // The layout gives this code eight digits and the access key includes it, so 1234 has to be
    // padded back to 00001234 when it is turned into text.
    int cNF = 0;
    std::string natOp;
    TdfeIndicadorPagamento indPag{};
    // Starts at 0, which is neither 55 nor 65, so it has to be set before any code branches on the
    // model.
    int modelo = 0;
    int serie = 0;
    int nNF = 0;
    TDateTime dEmi;     ///< full date and time of dhEmi
    TDateTime dSaiEnt;  ///< full date and time of dhSaiEnt
    // Separate from dSaiEnt, which already carries a time of its own; nothing here keeps the two
    // in step.
    TDateTime hSaiEnt;
    TdfeTipoNFe tpNF{};
    TdfeDestinoOperacao idDest{};
    // A seven-digit IBGE code whose first two digits are the state: 3550308 lies in state 35.
    int cMunFG = 0;
    TNFrefCollection NFref;
    TdfeTipoImpressao tpImp{};
    TdfeTipoEmissao tpEmis{};
    // The last digit of the access key. 0 is a valid check digit, so it cannot serve as a sign
    // that the key has not been computed.
    int cDV = 0;
    TdfeTipoAmbiente tpAmb{};
    TdfeFinalidadeNFe finNFe{};
    TdfeConsumidorFinal indFinal{};
    TdfePresencaComprador indPres{};
    TindIntermed indIntermed{};
    TdfeProcessoEmissao procEmi{};
    std::string verProc;
    // Goes with xJust: the layout expects the time and the reason together when tpEmis is a
    // contingency form, and neither for normal emission.
    TDateTime dhCont;
    std::string xJust;
    int cMunFGIBS = 0;
    TtpNFDebito tpNFDebito{};
    TtpNFCredito tpNFCredito{};
    TgCompraGov gCompraGov;
};

// ---- Parties ------------------------------------------------------------------------------

class TenderEmit {
public:
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    int cMun = 0;
    std::string xMun;
    std::string UF;
    // As a number the postal code loses its leading zeros: 01310-100 is held as 1310100 and needs
    // padding to eight digits when written.
    int CEP = 0;
    // An address created on its own starts at 0; 1058 is filled in by the TNFe constructor, and
    // only for the addresses inside that document.
    int cPais = 0;
    std::string xPais;
    std::string fone;
};

class TEmit {
public:
    // Takes either kind of number. Fourteen digits make a CNPJ and eleven a CPF, so punctuation
    // has to go before the length is used to tell them apart.
    std::string CNPJCPF;
    std::string xNome;
    std::string xFant;
    TenderEmit EnderEmit;
    std::string IE;
    std::string IEST;
    std::string IM;
    std::string CNAE;
    // Starts at the normal regime, so an issuer under Simples Nacional has to be set explicitly.
    // The regime decides whether an item's ICMS is described by CST or by CSOSN.
    TdfeCRT CRT = TdfeCRT::crtRegimeNormal;
};

class TAvulsa {
public:
    std::string CNPJ;
    std::string xOrgao;
    std::string matr;
    std::string xAgente;
    std::string fone;
    std::string UF;
    std::string nDAR;
    TDateTime dEmi;
    Currency vDAR;
    std::string repEmi;
    TDateTime dPag;
};

// Has the same fields as TenderEmit but is an unrelated type: one cannot be assigned to the other,
// and a field added to one has to be added to the other by hand.
class TEnderDest {
public:
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    int cMun = 0;
    std::string xMun;
    std::string UF;
    int CEP = 0;
    int cPais = 0;
    std::string xPais;
    std::string fone;
};

class TDest {
public:
    std::string CNPJCPF;
    // Stands in for CNPJCPF when the recipient is foreign, so code that looks for an
    // identification has to consider both fields.
    std::string idEstrangeiro;
    std::string xNome;
    TEnderDest EnderDest;
    TdfeindIEDest indIEDest{};
    std::string IE;
    std::string ISUF;
    std::string IM;
    std::string Email;
};

/// Pickup (retirada) and delivery (entrega) places share one shape.
class TLocal {
public:
    std::string CNPJCPF;
    std::string xNome;
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    int cMun = 0;
    std::string xMun;
    std::string UF;
    int CEP = 0;
    int cPais = 0;
    std::string xPais;
    std::string fone;
    std::string Email;
    std::string IE;
};
// Adds no members, yet being a type of its own it stops a delivery place from being assigned to a
// pickup place by mistake. Code that suits both can take a TLocal reference.
class TRetirada : public TLocal {};
class TEntrega : public TLocal {};

class TautXMLCollectionItem {
public:
    std::string CNPJCPF;
};
using TautXMLCollection = TZarObjectList<TautXMLCollectionItem>;

// ---- Product ------------------------------------------------------------------------------

class TNVECollectionItem {
public:
    std::string NVE;
};
using TNVECollection = TZarObjectList<TNVECollectionItem>;

class TCredPresumidoCollectionItem {
public:
    std::string cCredPresumido;
    double pCredPresumido = 0;
    double vCredPresumido = 0;
};
using TCredPresumidoCollection = TZarObjectList<TCredPresumidoCollectionItem>;

class TAdiCollectionItem {
public:
    int nAdicao = 0;
    int nSeqAdi = 0;
    std::string cFabricante;
    Currency vDescDI;
    std::string nDraw;
};
using TAdiCollection = TZarObjectList<TAdiCollectionItem>;

// A product may have several import declarations and each declaration several additions, so
// reaching an addition means walking three nested lists: items, declarations, then adi.
class TDICollectionItem {
public:
    std::string nDi;
    TDateTime dDi;
    std::string xLocDesemb;
    std::string UFDesemb;
    TDateTime dDesemb;
    TdfeTipoViaTransp tpViaTransp{};
    Currency vAFRMM;
    TdfeTipoIntermedio tpIntermedio{};
    std::string CNPJ;
    std::string UFTerceiro;
    std::string cExportador;
    TAdiCollection adi;
};
using TDICollection = TZarObjectList<TDICollectionItem>;

class TdetExportCollectionItem {
public:
    std::string nDraw;
    std::string nRE;
    std::string chNFe;
    Currency qExport;
};
using TdetExportCollection = TZarObjectList<TdetExportCollectionItem>;

class TRastroCollectionItem {
public:
    std::string nLote;
    Currency qLote;
    TDateTime dFab;
    TDateTime dVal;
    std::string cAgreg;
};
using TRastroCollection = TZarObjectList<TRastroCollectionItem>;

class TveicProd {
public:
    TdfeTipoOperacao tpOP{};
    std::string chassi;
    std::string cCor;
    std::string xCor;
    std::string pot;
    std::string Cilin;
    std::string pesoL;
    std::string pesoB;
    std::string nSerie;
    std::string tpComb;
    std::string nMotor;
    std::string CMT;
    std::string dist;
    int anoMod = 0;
    int anoFab = 0;
    std::string tpPint;
    int tpVeic = 0;
    int espVeic = 0;
    std::string VIN;
    TdfeCondicaoVeiculo condVeic{};
    std::string cMod;
    std::string cCorDENATRAN;
    int lota = 0;
    int tpRest = 0;

    /// Fuel description derived from tpComb ("18" gives "18 - GASOLINA/ELETRICO");
    /// a code outside 1..18 gives tpComb unchanged.
    std::string CombDescricao() const;
};

class TMedCollectionItem {
public:
    std::string cProdANVISA;
    std::string xMotivoIsencao;
    // Layout 4.00 carries lots, their quantities and dates in the product's rastro list, not in
    // the medicine group.
    std::string nLote;
    Currency qLote;
    TDateTime dFab;
    TDateTime dVal;
    Currency vPMC;
};
using TMedCollection = TZarObjectList<TMedCollectionItem>;

class TArmaCollectionItem {
public:
    TdfeTipoArma tpArma{};
    std::string nSerie;
    std::string nCano;
    std::string descr;
};
using TArmaCollection = TZarObjectList<TArmaCollectionItem>;

// Charged per unit of quantity, not as a percentage: 1000 litres at 0.10 make a vCIDE of 100.00.
// All three values come from the caller.
class TCIDE {
public:
    Currency qBCProd;
    Currency vAliqProd;
    Currency vCIDE;
};

class TICMSComb {
public:
    Currency vBCICMS;
    Currency vICMS;
    Currency vBCICMSST;
    Currency vICMSST;
};

class TICMSInter {
public:
    Currency vBCICMSSTDest;
    Currency vICMSSTDest;
};

class TICMSCons {
public:
    Currency vBCICMSSTCons;
    Currency vICMSSTCons;
    std::string UFcons;
};

class Tencerrante {
public:
    int nBico = 0;
    int nBomba = 0;
    int nTanque = 0;
    // A pump meter reading, not money, despite the prefix. From 1000 here to 1040 in vEncFin, 40
    // litres were sold.
    Currency vEncIni;
    Currency vEncFin;
};

class TorigCombCollectionItem {
public:
    TindImport indImport{};
    int cUFOrig = 0;
    Currency pOrig;
};
using TorigCombCollection = TZarObjectList<TorigCombCollectionItem>;

class TComb {
public:
    int cProdANP = 0;
    Currency pMixGN;
    std::string descANP;
    Currency pGLP;
    Currency pGNn;
    Currency pGNi;
    Currency vPart;
    std::string CODIF;
    Currency qTemp;
    std::string UFcons;
    TCIDE CIDE;
    TICMSComb ICMS;
    TICMSInter ICMSInter;
    TICMSCons ICMSCons;
    Tencerrante encerrante;
    Currency pBio;
    TorigCombCollection origComb;
};

class TProd {
public:
    std::string cProd;
    // The layout counts items from 1, so the starting 0 means the number has not been assigned
    // yet.
    int nItem = 0;  ///< the det element's nItem attribute
    // In layout 4.00 a product without a barcode carries the text "SEM GTIN" here, not an empty
    // string.
    std::string cEAN;
    std::string cBarra;
    std::string xProd;
    std::string NCM;
    TNVECollection NVE;
    std::string EXTIPI;
    std::string CFOP;
    std::string uCom;
    Currency qCom;
    // A unit price may have up to ten decimals in the layout, so round after multiplying, not
    // before: 3 units at 0.3333333333 give 0.9999999999, which rounds to 1.00.
    double vUnCom = 0;
    Currency vProd;
    std::string cEANTrib;
    std::string cBarraTrib;
    // The taxed unit may differ from the one sold. One box of 12 bottles can have qCom 1 and qTrib
    // 12, and vUnTrib is then a twelfth of vUnCom.
    std::string uTrib;
    Currency qTrib;
    double vUnTrib = 0;
    Currency vFrete;
    Currency vSeg;
    Currency vDesc;
    Currency vOutro;
    // Tells whether this item's vProd counts towards the invoice total, so code that sums the
    // items has to check it first.
    TdfeIndicadorTotal IndTot{};
    TDICollection DI;
    std::string xPed;
    std::string nItemPed;
    TdetExportCollection detExport;
    TRastroCollection rastro;
    // Vehicle, medicine, weapon and fuel details are alternatives in the layout, but every product
    // here holds all four groups. An unused one simply keeps its starting values.
    TveicProd veicProd;
    TMedCollection med;
    TArmaCollection arma;
    TComb comb;
    std::string nRECOPI;
    std::string nFCI;
    std::string CEST;
    TdfeIndEscala indEscala = TdfeIndEscala::ieNenhum;
    std::string CNPJFab;
    std::string cBenef;
    TCredPresumidoCollection CredPresumido;
};

// ---- Taxes --------------------------------------------------------------------------------

class TICMS {
public:
    TdfeOrigemMercadoria orig{};
    TdfeCSTIcms CST{};
    // Alternative to CST, depending on the issuer's regime in TEmit::CRT. Both fields hold some
    // value at all times, so neither can reveal by itself which one applies.
    TdfeCSOSNIcms CSOSN{};
    TdfeDeterminacaoBaseIcms modBC{};
    // A percentage taken off the base: with 10, goods worth 1000.00 give a vBC of 900.00, and at a
    // pICMS of 18 a vICMS of 162.00.
    Currency pRedBC;
    Currency vBC;
    Currency pICMS;
    Currency vICMS;
    TdfeDeterminacaoBaseIcmsST modBCST{};
    // A margin added to the base for tax substitution. With 40, a base of 1000.00 becomes 1400.00;
    // at 18 percent that is 252.00, and less the 180.00 of the seller's own ICMS it leaves a
    // vICMSST of 72.00.
    Currency pMVAST;
    Currency pRedBCST;
    Currency vBCST;
    Currency pICMSST;
    Currency vICMSST;
    std::string UFST;
    Currency pBCOp;
    Currency vBCSTRet;
    Currency vICMSSTRet;
    TdfeMotivoDesoneracaoICMS motDesICMS{};
    Currency pCredSN;
    Currency vCredICMSSN;
    Currency vBCSTDest;
    Currency vICMSSTDest;
    Currency vICMSDeson;
    Currency vICMSOp;
    // The deferred share, in percent. With a vICMSOp of 180.00 and 40 here, vICMSDif is 72.00 and
    // the vICMS still due is 108.00.
    Currency pDif;
    Currency vICMSDif;
    Currency vBCFCP;
    Currency pFCP;
    Currency vFCP;
    Currency vBCFCPST;
    Currency pFCPST;
    Currency vFCPST;
    Currency vBCFCPSTRet;
    Currency pFCPSTRet;
    Currency vFCPSTRet;
    Currency pST;
    Currency pRedBCEfet;
    Currency vBCEfet;
    Currency pICMSEfet;
    Currency vICMSEfet;
    Currency vICMSSubstituto;
    Currency vICMSSTDeson;
    TdfeMotivoDesoneracaoICMS motDesICMSST{};
    Currency pFCPDif;
    Currency vFCPDif;
    Currency vFCPEfet;
    // An amount per unit of quantity, not a percentage: a qBCMono of 100 at 1.50 gives a vICMSMono
    // of 150.00.
    Currency adRemICMS;
    Currency vICMSMono;
    Currency qBCMono;
    Currency adRemICMSReten;
    Currency vICMSMonoReten;
    Currency qBCMonoReten;
    Currency pRedAdRem;
    TmotRedAdRem motRedAdRem{};
    Currency vICMSMonoOp;
    Currency vICMSMonoDif;
    Currency adRemICMSRet;
    Currency vICMSMonoRet;
    Currency qBCMonoRet;
    // Says whether vICMSDeson is deducted from the total. Starting at tieNenhum keeps "not stated"
    // apart from an answer somebody gave.
    TIndicadorEx indDeduzDeson = TIndicadorEx::tieNenhum;
    std::string cBenefRBC;
};

class TIPI {
public:
    std::string clEnq;
    std::string CNPJProd;
    std::string cSelo;
    int qSelo = 0;
    std::string cEnq;
    TdfeCstIpi CST{};
    Currency vBC;
    // IPI is computed either from vBC and pIPI or from qUnid and vUnid. In the second form 50
    // units at 0.20 give a vIPI of 10.00.
    Currency qUnid;
    Currency vUnid;
    Currency pIPI;
    Currency vIPI;
};

class TII {
public:
    Currency vBc;
    Currency vDespAdu;
    Currency vII;
    Currency vIOF;
};

class TPIS {
public:
    TdfeCstPis CST{};
    Currency vBC;
    Currency pPIS;
    Currency vPIS;
    Currency qBCProd;
    Currency vAliqProd;
};

class TPISST {
public:
    Currency vBc;
    Currency pPis;
    Currency qBCProd;
    Currency vAliqProd;
    Currency vPIS;
    // Tells whether the vPIS of this group is added to the invoice total; indSomaCOFINSST does the
    // same for COFINS.
    TIndSomaPISST indSomaPISST{};
};

class TCOFINS {
public:
    TdfeCstCofins CST{};
    Currency vBC;
    Currency pCOFINS;
    Currency vCOFINS;
    Currency vBCProd;
    Currency vAliqProd;
    Currency qBCProd;
};

class TCOFINSST {
public:
    Currency vBC;
    Currency pCOFINS;
    Currency qBCProd;
    Currency vAliqProd;
    Currency vCOFINS;
    TIndSomaCOFINSST indSomaCOFINSST{};
};

class TISSQN {
public:
    Currency vBC;
    // A percentage, despite the prefix: a vBC of 200.00 at 5 gives a vISSQN of 10.00.
    Currency vAliq;
    Currency vISSQN;
    int cMunFG = 0;
    std::string cListServ;
    TdfeISSQNcSitTrib cSitTrib{};
    Currency vDeducao;
    Currency vOutro;
    Currency vDescIncond;
    Currency vDescCond;
    TdfeindISSRet indISSRet{};
    Currency vISSRet;
    TdfeindISS indISS{};
    std::string cServico;
    int cMun = 0;
    int cPais = 0;
    std::string nProcesso;
    TdfeindIncentivo indIncentivo{};
};

class TICMSUFDest {
public:
    Currency vBCUFDest;
    Currency vBCFCPUFDest;
    Currency pFCPUFDest;
    Currency pICMSUFDest;
    // The interstate rate, which is set against the destination state's own rate in pICMSUFDest.
    // With 12 here and 18 there, a base of 1000.00 leaves a difference of 60.00, which
    // pICMSInterPart then shares out between the two states.
    Currency pICMSInter;
    Currency pICMSInterPart;
    Currency vFCPUFDest;
    Currency vICMSUFDest;
    Currency vICMSUFRemet;
};

// Tax-reform classes: created with their holders, never written, read or
// filled by the system; placeholders for a future layout.

class TgIS {
public:
    int CSTIS = 0;
    int cClassTribIS = 0;
    double vBCIS = 0;
    double pIS = 0;
    double pISEspec = 0;
    std::string uTrib;
    double qTrib = 0;
    double vIS = 0;
};

class TgDif {
public:
    double pDif = 0;
    double vDif = 0;
};

class TgDifCBS {
public:
    double pDif = 0;
    double vCBSOp = 0;
    double vDif = 0;
};

class TgDevTrib {
public:
    double vDevTrib = 0;
};

class TgRed {
public:
    double pRedAliq = 0;
    double pAliqEfet = 0;
};

class TgIBSUF {
public:
    double pIBSUF = 0;
    TgDif gDif;
    TgDevTrib gDevTrib;
    TgRed gRed;
    double vIBSUF = 0;
};

class TgIBSMun {
public:
    double pIBSMun = 0;
    TgDifCBS gDif;
    TgDevTrib gDevTrib;
    TgRed gRed;
    double vIBSMun = 0;
};

class TgCBS {
public:
    double pCBS = 0;
    TgDifCBS gDif;
    TgDevTrib gDevTrib;
    TgRed gRed;
    double vCBS = 0;
};

class TgTribRegular {
public:
    int CSTReg = 0;
    int cClassTribReg = 0;
    double pAliqEfetRegIBSUF = 0;
    double vTribRegIBSUF = 0;
    double pAliqEfetRegIBSMun = 0;
    double vTribRegIBSMun = 0;
    double pAliqEfetRegCBS = 0;
    double vTribRegCBS = 0;
};

// TgIBSCBS uses this type twice, once for each tax, so a field added here appears in both.
class TgIBSCBSCredPres {
public:
    int cCredPres = 0;
    double pCredPres = 0;
    double vCredPres = 0;
    double vCredPresCondSus = 0;
};

class TgIBSCBS {
public:
    double vBC = 0;
    TgIBSUF gIBSUF;
    TgIBSMun gIBSMun;
    TgCBS gCBS;
    TgTribRegular gTribRegular;
    TgIBSCBSCredPres gIBSCredPres;
    TgIBSCBSCredPres gCBSCredPres;
};

class TgIBSCBSMono {
public:
    double qBCMono = 0;
    double adRemIBS = 0;
    double adRemCBS = 0;
    double vIBSMono = 0;
    double vCBSMono = 0;
    double qBCMonoReten = 0;
    double adRemIBSReten = 0;
    double vIBSMonoReten = 0;
    double adRemCBSReten = 0;
    double vCBSMonoReten = 0;
    double qBCMonoRet = 0;
    double adRemIBSRet = 0;
    double vIBSMonoRet = 0;
    double adRemCBSRet = 0;
    double vCBSMonoRet = 0;
    double pDifIBS = 0;
    double vIBSMonoDif = 0;
    double pDifCBS = 0;
    double vCBSMonoDif = 0;
    double vTotIBSMonoItem = 0;
    double vTotCBSMonoItem = 0;
};

class TIBSCBS {
public:
    // Held as a number, so the three-digit code "000" is stored as 0 and looks the same as a code
    // that was never set.
    int CST = 0;
    int cClassTrib = 0;
    TgIBSCBS gIBSCBS;
    TgIBSCBSMono gIBSCBSMono;
};

// In the layout an item is taxed either as goods, with ICMS, or as a service, with ISSQN. Both
// groups are present here, so whoever reads the item has to work out which one was filled.
class TImposto {
public:
    // The approximate tax burden shown to the buyer. It is information only and is not added to
    // the amount payable.
    Currency vTotTrib;
    TICMS ICMS;
    TIPI IPI;
    TII II;
    TPIS PIS;
    TPISST PISST;
    TCOFINS COFINS;
    TCOFINSST COFINSST;
    TISSQN ISSQN;
    TICMSUFDest ICMSUFDest;
    TgIS ISel;
    TIBSCBS IBSCBS;
};

class TobsItem {
public:
    std::string xCampo;
    std::string xTexto;
};

/// Referenced document of an item (tax reform placeholder).
class TDFeReferenciado {
public:
    std::string chaveAcesso;
    int nItem = 0;
};

class TDetCollectionItem {
public:
    TProd Prod;
    TImposto Imposto;
    Currency pDevol;    ///< impostoDevol pDevol
    Currency vIPIDevol; ///< impostoDevol IPI vIPIDevol
    std::string infAdProd;
    // An item has room for a single remark of each kind, while TInfAdic keeps whole lists of them
    // in types of their own.
    TobsItem obsCont;
    TobsItem obsFisco;
    Currency vItem;
    TDFeReferenciado DFeReferenciado;
};
using TDetCollection = TZarObjectList<TDetCollectionItem>;

// ---- Totals -------------------------------------------------------------------------------

class TICMSTot {
public:
    Currency vBC;
    Currency vICMS;
    Currency vICMSDeson;
    Currency vFCPUFDest;
    Currency vICMSUFDest;
    Currency vICMSUFRemet;
    Currency vFCP;
    Currency vBCST;
    Currency vST;
    Currency vFCPST;
    Currency vFCPSTRet;
    Currency vProd;
    Currency vFrete;
    Currency vSeg;
    Currency vDesc;
    Currency vII;
    Currency vIPI;
    Currency vIPIDevol;
    Currency vPIS;
    Currency vCOFINS;
    Currency vOutro;
    // Amount of the whole invoice. Products of 1000.00 less a discount of 50.00, plus 72.00 of
    // vST, 30.00 of freight and 20.00 of IPI, make 1072.00.
    Currency vNF;
    Currency vTotTrib;
    Currency vICMSMono;
    Currency vICMSMonoReten;
    Currency vICMSMonoRet;
    Currency qBCMono;
    Currency qBCMonoReten;
    Currency qBCMonoRet;
};

class TISSQNtot {
public:
    Currency vServ;
    Currency vBC;
    Currency vISS;
    Currency vPIS;
    Currency vCOFINS;
    TDateTime dCompet;
    Currency vDeducao;
    Currency vOutro;
    Currency vDescIncond;
    Currency vDescCond;
    Currency vISSRet;
    TdfeRegTribISSQN cRegTrib{};
};

class TretTrib {
public:
    Currency vRetPIS;
    Currency vRetCOFINS;
    Currency vRetCSLL;
    Currency vBCIRRF;
    Currency vIRRF;
    Currency vBCRetPrev;
    Currency vRetPrev;
};

class TISTot {
public:
    double vIS = 0;
};

class TgIBSUFTot {
public:
    double vDif = 0;
    double vDevTrib = 0;
    double vIBSUF = 0;
};

class TgIBSMunTot {
public:
    double vDif = 0;
    double vDevTrib = 0;
    double vIBSMun = 0;
};

class TgIBSTot {
public:
    TgIBSUFTot gIBSUFTot;
    TgIBSMunTot gIBSMunTot;
    double vIBS = 0;
    double vCredPres = 0;
    double vCredPresCondSus = 0;
};

class TgCBSTot {
public:
    double vDif = 0;
    double vDevTrib = 0;
    double vCBS = 0;
    double vCredPres = 0;
    double vCredPresCondSus = 0;
};

class TgMono {
public:
    double vIBSMono = 0;
    double vCBSMono = 0;
    double vIBSMonoReten = 0;
    double vCBSMonoReten = 0;
    double vIBSMonoRet = 0;
    double vCBSMonoRet = 0;
};

class TIBSCBSTot {
public:
    double vBCIBSCBS = 0;
    TgIBSTot gIBS;
    TgCBSTot gCBS;
    TgMono gMono;
};

class TTotal {
public:
    TICMSTot ICMSTot;
    TISSQNtot ISSQNtot;
    TretTrib retTrib;
    TISTot ISTot;
    TIBSCBSTot IBSCBSTot;
    // Independent of ICMSTot.vNF, and a double where that one is Currency, so setting one leaves
    // the other unchanged.
    double vNFTot = 0;
};

// ---- Transport ----------------------------------------------------------------------------

class TTransporta {
public:
    std::string CNPJCPF;
    std::string xNome;
    std::string IE;
    std::string xEnder;
    std::string xMun;
    std::string UF;
};

class TretTransp {
public:
    Currency vServ;
    Currency vBCRet;
    Currency pICMSRet;
    Currency vICMSRet;
    std::string CFOP;
    int cMunFG = 0;
};

class TveicTransp {
public:
    std::string placa;
    std::string UF;
    std::string RNTC;
};

// Repeats the three fields of TveicTransp in a separate type, because trailers form a list while
// the towing vehicle is a single member.
class TReboqueCollectionItem {
public:
    std::string placa;
    std::string UF;
    std::string RNTC;
};
using TReboqueCollection = TZarObjectList<TReboqueCollectionItem>;

class TLacresCollectionItem {
public:
    std::string nLacre;
};
using TLacresCollection = TZarObjectList<TLacresCollectionItem>;

class TVolCollectionItem {
public:
    int qVol = 0;
    std::string esp;
    std::string marca;
    std::string nVol;
    Currency pesoL;
    Currency pesoB;
    TLacresCollection Lacres;
};
using TVolCollection = TZarObjectList<TVolCollectionItem>;

class TTransp {
public:
    // The layout wants a freight mode even when nothing is transported, with code 9 for that case,
    // so set this field explicitly.
    TdfeModalidadeFrete modFrete{};
    TTransporta Transporta;
    TretTransp retTransp;
    TveicTransp veicTransp;
    TVolCollection Vol;
    TReboqueCollection Reboque;
    std::string vagao;
    std::string balsa;
};

// ---- Billing and payment ------------------------------------------------------------------

class TFat {
public:
    std::string nFat;
    Currency vOrig;
    Currency vDesc;
    // What remains after the discount: a vOrig of 1000.00 less a vDesc of 50.00 gives 950.00.
    Currency vLiq;
};

class TDupCollectionItem {
public:
    // Layout 4.00 numbers instalments "001", "002" and so on; text preserves the zeros.
    std::string nDup;
    TDateTime dVenc;
    Currency vDup;
};
using TDupCollection = TZarObjectList<TDupCollectionItem>;

class TCobr {
public:
    TFat Fat;
    TDupCollection Dup;
};

/// One detPag; its card subgroup (tpIntegra, CNPJ, tBand, cAut) is flattened in.
class TpagCollectionItem {
public:
    // Starts as "none", unlike the field of the same name in TIde, so a payment without this
    // detail can be recognised.
    TdfeIndicadorPagamento indPag = TdfeIndicadorPagamento::ipNenhum;
    TdfeFormaPagamento tPag{};
    std::string xPag;
    Currency vPag;
    TtpIntegra tpIntegra{};
    std::string CNPJ;
    /// No brand until one is set: 255, never an index into the brand table.
    TdfeBandeiraCartao tBand = TdfeBandeiraCartao::bcNaoInformado;
    std::string cAut;
    TDateTime dPag;
    std::string CNPJPag;
    std::string UFPag;
    std::string CNPJReceb;
    std::string idTermPag;
};

/// The pag group: the payments plus the change (vTroco).
class TpagCollection : public TZarObjectList<TpagCollectionItem> {
public:
    // A buyer who hands over 100.00 for a purchase of 92.50 has a vPag of 100.00 and 7.50 here.
    // The value belongs to the list, not to a payment, so copying the items one by one leaves it
    // behind.
    Currency vTroco;
};

// ---- Intermediary, additional information, export, purchase, sugar cane -------------------

class TinfIntermed {
public:
    std::string CNPJ;
    std::string idCadIntTran;
};

class TobsContCollectionItem {
public:
    std::string xCampo;
    std::string xTexto;
};
using TobsContCollection = TZarObjectList<TobsContCollectionItem>;

class TobsFiscoCollectionItem {
public:
    std::string xCampo;
    std::string xTexto;
};
using TobsFiscoCollection = TZarObjectList<TobsFiscoCollectionItem>;

class TprocRefCollectionItem {
public:
    std::string nProc;
    TdfeIndicadorProcesso indProc{};
    TtpAto tpAto{};
};
using TprocRefCollection = TZarObjectList<TprocRefCollectionItem>;

class TInfAdic {
public:
    std::string infAdFisco;
    std::string infCpl;
    TobsContCollection obsCont;
    TobsFiscoCollection obsFisco;
    TprocRefCollection procRef;
};

class TExporta {
public:
    std::string UFembarq;
    std::string xLocEmbarq;
    std::string UFSaidaPais;
    std::string xLocExporta;
    std::string xLocDespacho;
};

class TCompra {
public:
    std::string xNEmp;
    std::string xPed;
    std::string xCont;
};

class TForDiaCollectionItem {
public:
    int dia = 0;
    Currency qtde;
};
using TForDiaCollection = TZarObjectList<TForDiaCollectionItem>;

class TDeducCollectionItem {
public:
    std::string xDed;
    Currency vDed;
};
using TDeducCollection = TZarObjectList<TDeducCollectionItem>;

class Tcana {
public:
    std::string safra;
    std::string ref;
    TForDiaCollection fordia;
    double qTotMes = 0;
    double qTotAnt = 0;
    // Running total of the harvest: 300 in the month and 1200 before it give 1500.
    double qTotGer = 0;
    TDeducCollection deduc;
    Currency vFor;
    Currency vTotDed;
    // Net value after deductions: a vFor of 5000.00 less a vTotDed of 400.00 gives 4600.00.
    Currency vLiqFor;
};

// Holds the QR code data of an NFC-e. In the XML it sits beside infNFe, not inside it, so the
// signature over infNFe does not cover it.
class TinfNFeSupl {
public:
    std::string qrCode;
    std::string urlChave;
};

class TinfRespTec {
public:
    std::string CNPJ;
    std::string xContato;
    std::string email;
    std::string fone;
    int idCSRT = 0;
    // Computed from the CSRT together with the access key, so a new key makes an old hash invalid.
    std::string hashCSRT;
};

class TdefensivoCollectionItem {
public:
    std::string nReceituario;
    std::string CPFRespTec;
};
using TdefensivoCollection = TZarObjectList<TdefensivoCollectionItem>;

class TguiaTransito {
public:
    std::string UFGuia;
    // Starts at tpgNenhum, which lets an absent transit guide be told from one whose type was set.
    TtpGuia tpGuia = TtpGuia::tpgNenhum;
    std::string serieGuia;
    std::string nGuia;
};

// The layout accepts either the pesticide prescriptions or the transit guide, not both; this class
// can hold both at once.
class Tagropecuario {
public:
    TdefensivoCollection defensivo;
    TguiaTransito guiaTransito;
};

// ---- The document ---------------------------------------------------------------------------

/// Holds a group whose class copies itself through Assign (the signature and
/// protocol copy their values, not their own XML generator).
template <typename T>
class AssignCopy : public T {
public:
    // Has to be spelled out, because declaring a copy constructor removes the implicit default one
    // that TNFe needs.
    AssignCopy() = default;
    // Starts from a fresh T and then takes over the values, so the new object keeps the generator
    // it built for itself. Declaring the copy operations also suppresses the implicit moves, so
    // moving a TNFe still copies these two groups.
    AssignCopy(const AssignCopy &other) : T() { this->Assign(other); }
    AssignCopy &operator=(const AssignCopy &other)
    {
        // Without this test, assigning an object to itself could lose its values if Assign clears
        // the target before it reads the source.
        if (this != &other)
            this->Assign(other);
        return *this;
    }
};

// Copying relies on the implicit memberwise operations, so each new member has to copy itself
// deeply. A raw pointer added here would end up shared between the copies.
class TNFe {
public:
    /// A new document: every group present, every list empty; the issuer's
    /// and recipient's addresses start in "BRASIL" (1058).
    TNFe();

    /// Makes this document an independent deep copy of source (every group,
    /// agropecuario and the tax-reform groups included).
    void Assign(const TNFe &source) { *this = source; }

    TinfNFe infNFe;
    TIde Ide;
    TEmit Emit;
    TAvulsa Avulsa;
    TDest Dest;
    TRetirada Retirada;
    TEntrega Entrega;
    TautXMLCollection autXML;
    TDetCollection Det;
    TTotal Total;
    TTransp Transp;
    TCobr Cobr;
    TpagCollection pag;
    TinfIntermed infIntermed;
    TInfAdic InfAdic;
    TExporta exporta;
    TCompra compra;
    Tcana cana;
    TinfNFeSupl infNFeSupl;
    // Copied along with the rest of the document. Once the copy's contents are changed, the
    // signature no longer matches them and the copy has to be signed again.
    AssignCopy<TSignature> signature;
    // A document copied from an authorised one also brings its protocol along, so reset this group
    // before using the copy as the basis of a new invoice.
    AssignCopy<TProcNFe> procNFe;
    TinfRespTec infRespTec;
    Tagropecuario agropecuario;
};

} // namespace zel::nfe
