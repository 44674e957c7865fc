#include "support/SelfSignedCertificate.h"
#include "support/TestHome.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace veltrix::test
{
namespace
{
void writePem (const juce::File& file, const std::function<int (FILE*)>& write)
{
    FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    if (out == nullptr)
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
    // The PEM writers return 1 on success, so any other value counts as failure.
    const int ok = write (out);
    std::fclose (out);
    if (ok != 1)
        throw std::runtime_error ("cannot encode " + file.getFullPathName().toStdString());
}
} // namespace

SelfSignedCertificate::SelfSignedCertificate()
    : folder (temporaryHome().getNonexistentChildFile ("tls", {}, false))
{
    folder.createDirectory();
    certificateFile = folder.getChildFile ("certificate.pem");
    keyFile = folder.getChildFile ("key.pem");

    // An elliptic-curve key on the P-256 curve.
    EVP_PKEY* key = EVP_EC_gen ("prime256v1");
    X509* certificate = X509_new();
    if (key == nullptr || certificate == nullptr)
        throw std::runtime_error ("cannot make a key");

    // Version numbers count from zero, so 2 makes an X.509 v3 certificate, which can carry
    // extensions.
    X509_set_version (certificate, 2);
    ASN1_INTEGER_set (X509_get_serialNumber (certificate), 1);
    // Valid from an hour before now until a day after.
    X509_gmtime_adj (X509_getm_notBefore (certificate), -3600);
    X509_gmtime_adj (X509_getm_notAfter (certificate), 24 * 3600);
    X509_set_pubkey (certificate, key);

    auto* name = X509_get_subject_name (certificate);
    X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*> ("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name (certificate, name);

    X509V3_CTX context;
    X509V3_set_ctx_nodb (&context);
    X509V3_set_ctx (&context, certificate, certificate, nullptr, nullptr, 0);
    // TLS clients match an IP address against this subjectAltName entry.
    if (auto* altName = X509V3_EXT_conf_nid (nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1"))
    {
        X509_add_ext (certificate, altName, -1);
        X509_EXTENSION_free (altName);
    }

    // Issuer equals subject and the certificate is signed with its own key, which makes it
    // self-signed.
    X509_sign (certificate, key, EVP_sha256());

    writePem (keyFile, [key] (FILE* out) { return PEM_write_PrivateKey (out, key, nullptr, nullptr, 0, nullptr, nullptr); });
    writePem (certificateFile, [certificate] (FILE* out) { return PEM_write_X509 (out, certificate); });

    X509_free (certificate);
    EVP_PKEY_free (key);
}

SelfSignedCertificate::~SelfSignedCertificate()
{
    folder.deleteRecursively();
}
} // namespace veltrix::test
