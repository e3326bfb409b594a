// Preparation of a document's text before the tag-scanning reader.
#include "nfe/reader/preparar_xml.h"

#include <gtest/gtest.h>

namespace {

using zel::nfe::prepararXmlLeitura;

TEST(PrepararXmlLeitura, RemoveONamespaceDaNFeESoEle)
{
    const std::string xml = R"(<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00">)"
                            R"(<NFe xmlns='http://www.portalfiscal.inf.br/nfe'><infNFe/>)"
                            R"(<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"/></NFe></nfeProc>)";
    EXPECT_EQ(prepararXmlLeitura(xml), R"(<nfeProc versao="4.00"><NFe><infNFe/>)"
                                       R"(<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"/></NFe></nfeProc>)");
}

TEST(PrepararXmlLeitura, SubstituiAsReferenciasUmaVezSo)
{
    // Markup characters stay encoded: the field's reading decodes them.
    EXPECT_EQ(prepararXmlLeitura("<a>P&amp;D &lt;b&gt; &quot;x&quot; &#39;y&#39; 1&#45;2</a>"),
              "<a>P&amp;D &lt;b&gt; \"x\" 'y' 1-2</a>");
    EXPECT_EQ(prepararXmlLeitura("<a>Jo&atilde;o &Ccedil;&eacute;u</a>"), "<a>Jo\xC3\xA3o \xC3\x87\xC3\xA9u</a>");
    // A replaced text is not replaced again, and unknown references stay.
    EXPECT_EQ(prepararXmlLeitura("<a>&amp;lt; &euro; &#233;</a>"), "<a>&amp;lt; &euro; &#233;</a>");
    EXPECT_EQ(prepararXmlLeitura("<a>&amp;quot;&quot;</a>"), "<a>&amp;quot;\"</a>");
}

TEST(PrepararXmlLeitura, MarcacaoFicaComoEscrita)
{
    // A decoded quote would end the attribute value early; the reader decodes
    // attribute values itself.
    EXPECT_EQ(prepararXmlLeitura(R"(<obsCont xCampo="Pedido &quot;A&amp;B&quot;" a='x>y'><xTexto>1 &gt; 0</xTexto>)"),
              R"(<obsCont xCampo="Pedido &quot;A&amp;B&quot;" a='x>y'><xTexto>1 &gt; 0</xTexto>)");
}

TEST(PrepararXmlLeitura, CdataViraTextoEComentariosSaem)
{
    // The scanner sees no markup inside a CDATA section, a comment or a
    // processing instruction; the CDATA text reads back as written.
    EXPECT_EQ(prepararXmlLeitura("<q><![CDATA[a?b=1&amp;c=2 </det><total>]]></q><!-- &amp; <total> --><r>&amp;</r>"),
              "<q>a?b=1&amp;amp;c=2 &lt;/det&gt;&lt;total&gt;</q><r>&amp;</r>");
    EXPECT_EQ(prepararXmlLeitura("<?xml version=\"1.0\"?><a><?pi <total>?>x<!----></a>"),
              "<?xml version=\"1.0\"?><a>x</a>");
    // Unterminated, each runs to the end.
    EXPECT_EQ(prepararXmlLeitura("<a><![CDATA[<b>"), "<a>&lt;b&gt;");
    EXPECT_EQ(prepararXmlLeitura("<a><!-- <b>"), "<a>");
}

TEST(PrepararXmlLeitura, DecodificaPelaDeclaracaoEPelosBytes)
{
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>Jo\xC3\xA3o</a>";
    EXPECT_EQ(prepararXmlLeitura(utf8), utf8);
    EXPECT_EQ(prepararXmlLeitura("\xEF\xBB\xBF<a>\xC3\xA9</a>"), "<a>\xC3\xA9</a>");
    // Declared in another encoding, or not valid UTF-8: Windows-1252.
    EXPECT_EQ(prepararXmlLeitura("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>"),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\x83\xC2\xA9</a>");
    EXPECT_EQ(prepararXmlLeitura("<a>Jo\xE3o \x80</a>"), "<a>Jo\xC3\xA3o \xE2\x82\xAC</a>");
    EXPECT_EQ(prepararXmlLeitura("<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xE9</a>"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>");
}

} // namespace
