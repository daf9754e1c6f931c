/*
 * Picks the text Windows would show as a certificate's simple display name. SimpleDisplayName
 * decodes the subject alternative name. ChooseDisplayValue walks the preferred attribute kinds in
 * order and returns a pointer into the certificate or into the decoded names. Utf8 copies that
 * value out before the decoded names are freed.
 */
#include "integrity/display_name.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <memory>

namespace integrity {

namespace {

struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

std::optional<std::string> Utf8(const ASN1_STRING* value) {
    unsigned char* text = nullptr;
    int size = ASN1_STRING_to_UTF8(&text, value);
    if (size < 0)
        return std::nullopt;
    // OpenSSL allocates `text`; it is copied into the string and then freed.
    std::string result(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
    OPENSSL_free(text);
    return result;
}

const ASN1_STRING* FirstAttribute(const X509_NAME* name, int nid) {
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return nullptr;
    return X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
}

const ASN1_STRING* FirstDirectoryAttribute(const GENERAL_NAMES* altNames, int nid) {
    // With no alternative name the list is null, and OpenSSL counts a null stack as -1, so the
    // loop does not run.
    for (int i = 0; i < sk_GENERAL_NAME_num(altNames); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(altNames, i);
        if (entry->type != GEN_DIRNAME)
            continue;
        if (const ASN1_STRING* value = FirstAttribute(entry->d.directoryName, nid))
            return value;
    }
    return nullptr;
}

const ASN1_STRING* FirstRfc822Name(const GENERAL_NAMES* altNames) {
    for (int i = 0; i < sk_GENERAL_NAME_num(altNames); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(altNames, i);
        if (entry->type == GEN_EMAIL)
            return entry->d.rfc822Name;
    }
    return nullptr;
}

const ASN1_STRING* ChooseDisplayValue(const X509_NAME* subject, const GENERAL_NAMES* altNames) {
    static const int kPreferred[] = {NID_commonName, NID_organizationalUnitName,
                                     NID_organizationName, NID_pkcs9_emailAddress};
    // For each kind the subject is searched before the alternative name, and every kind is tried
    // before the rfc822 fallback. So a common name found only in a directory name wins over an
    // organisational unit in the subject.
    for (int nid : kPreferred) {
        if (const ASN1_STRING* value = FirstAttribute(subject, nid))
            return value;
        if (const ASN1_STRING* value = FirstDirectoryAttribute(altNames, nid))
            return value;
    }
    if (const ASN1_STRING* value = FirstRfc822Name(altNames))
        return value;
    if (X509_NAME_entry_count(subject) > 0)
        return X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0));
    return nullptr;
}

}  // namespace

std::optional<std::string> SimpleDisplayName(const X509* certificate) {
    // This is null when the certificate has no subject alternative name. The unique pointer frees
    // the decoded names only after Utf8 has copied the chosen value.
    GeneralNamesPtr altNames(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    const ASN1_STRING* value =
        ChooseDisplayValue(X509_get_subject_name(certificate), altNames.get());
    // A certificate with no usable attribute yields an empty string, not nullopt, so the caller
    // sees a name rather than a decoding error.
    if (value == nullptr)
        return std::string();
    return Utf8(value);
}

}  // namespace integrity
