/*
 * Reads, writes and searches generic passwords in the desktop keyring through libsecret's
 * synchronous calls. Each call turns its service and account into UTF-8 attributes of one shared
 * schema that matches items on attributes alone. Every libsecret error goes through keyringError,
 * which frees the GError and reports the keyring as unavailable. A missing item is not an error:
 * read gives an empty optional and hasItems gives false.
 */
#include "SecretStore.h"

#include <libsecret/secret.h>

namespace tw {
namespace {

// Matches items by their attributes only, so items written by other tools for the same
// service and account are found too.
const SecretSchema *schema()
{
    // Static, so the one schema object lives for the whole program and the pointer returned below
    // stays valid. The nullptr-named entry ends the attribute list; the trailing zero and null
    // fields are libsecret's reserved members.
    static const SecretSchema s = {"org.tarnwick.SigningKey",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Takes ownership of `error` and frees it. A null error, as when a store reports failure without
// one, still yields an Error whose detail is "unknown error".
Error keyringError(GError *error)
{
    const QString detail =
        error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error)
        g_error_free(error);
    return Error{QStringLiteral("The keyring (Secret Service) is not available: ") + detail};
}

} // namespace

Result<std::optional<QString>> SecretStore::read(const QString &account, const QString &service)
{
    GError *error = nullptr;
    // The byte arrays stay alive as locals so the constData() pointers passed to libsecret remain
    // valid for the whole call.
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    // Looks up by both attributes. A set error means the keyring could not be used; a null result
    // with no error means no item matches.
    gchar *secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", serviceUtf8.constData(),
                                                "account", accountUtf8.constData(), nullptr);
    if (error)
        return keyringError(error);
    if (!secret)
        return std::optional<QString>();
    const QString text = QString::fromUtf8(secret);
    secret_password_free(secret); // wipes the memory before freeing it
    return std::optional<QString>(text);
}

Status SecretStore::write(const QString &account, const QString &secret, const QString &service)
{
    GError *error = nullptr;
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    // Not const, so the UTF-8 copy of the secret can be zeroed once libsecret has it.
    QByteArray secretUtf8 = secret.toUtf8();
    const QByteArray label = QStringLiteral("EdDSA signing key (%1, %2)").arg(service, account).toUtf8();
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secretUtf8.constData(), nullptr, &error,
        "service", serviceUtf8.constData(), "account", accountUtf8.constData(), nullptr);
    // Zeroed before either return, so the copy does not outlive the call on failure either.
    secretUtf8.fill('\0');
    if (error || !stored)
        return keyringError(error);
    return Done{};
}

Result<bool> SecretStore::hasItems(const QString &service)
{
    GError *error = nullptr;
    const QByteArray serviceUtf8 = service.toUtf8();
    // Searches by service alone, so an item under any account counts; SECRET_SEARCH_ALL returns
    // every match, not just the first.
    GList *items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               serviceUtf8.constData(), nullptr);
    if (error)
        return keyringError(error);
    const bool present = items != nullptr;
    // The list owns a reference to each item, so both the list and the items are released before
    // the answer is returned.
    g_list_free_full(items, g_object_unref);
    return present;
}

} // namespace tw
