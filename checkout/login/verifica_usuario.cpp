/*
 * Turns a typed password into the digest kept for users, and looks a user up either by name and
 * digest or by Id. The two steps stay apart: VerificaUsuario does no hashing, so its caller passes
 * a digest, such as PasswordDigest returns, in UserPass.
 */
#include "checkout/login/verifica_usuario.h"

#include "common/entities/ponto_venda.h"

#include <QList>
#include <QString>

#include <openssl/evp.h>

#include <stdexcept>

namespace zel::checkout {

std::string PasswordDigest(const std::string &password)
{
    // Characters, not bytes or UTF-16 units: a password with accents or
    // letters outside the basic plane still counts ten of them.
    const QList<uint> codePoints = QString::fromUtf8(password).toUcs4();
    // The cut comes before upper-casing, which can lengthen the text: ten "ß" become twenty "S",
    // and all twenty are hashed. A shorter password is taken whole.
    const QList<uint> first = codePoints.mid(0, 10);
    const QByteArray bytes =
        QString::fromUcs4(reinterpret_cast<const char32_t *>(first.constData()), first.size()).toUpper().toUtf8();

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<std::size_t>(bytes.size()), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 indisponível");
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3F gives "3", then "F".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
    }
    return out;
}

int VerificaUsuario(db::Connection &connection, const std::string &UserName, const std::string &UserPass,
                    bool Supervisor, int IdUser)
{
    entities::TPesUsuario usuarios(&connection);
    // Lets a digest in lower-case hexadecimal match the stored upper-case form.
    const std::string digest = QString::fromStdString(UserPass).toUpper().toStdString();
    usuarios.Table([&](entities::TUsuario &u, expr::TValueExpression &filter) {
        expr::TBooleanExpression condition =
            IdUser > 0 ? (u.Id == IdUser) : ((u.Nome == UserName) && (u.Senha == digest));
        if (Supervisor)
            condition = condition && (u.Supervisor == std::string("T"));
        filter = condition;
    });
    // Count is tested first, so row 0 is read only when it exists.
    if (usuarios.Count() == 0 || !usuarios[0].Id.GetHasValue())
        return 0;
    return usuarios[0].Id.GetValue();
}

} // namespace zel::checkout
