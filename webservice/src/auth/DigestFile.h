// The digest-authentication file of SorvikWS: one user per line as
// user:realm:hash, read here and written by the web server's password-file
// function.
//
// Thread-safety: the functions keep no state; two edits of one file at the
// same time are not supported (the console edits it from one thread).
#ifndef SORVIK_WEBSERVICE_DIGEST_FILE_H_
#define SORVIK_WEBSERVICE_DIGEST_FILE_H_

#include <optional>
#include <string>
#include <vector>

namespace sorvik::ws {

// The names of the valid users of `path`, in file order: lines that split
// at ":" into exactly three pieces whose second piece is `realm`. Returns
// nullopt when the file cannot be opened (missing or unreadable).
std::optional<std::vector<std::string>> ReadDigestUsers(const std::string& path, const std::string& realm);

// The hash ("user:realm:password" through MD5, lower-case hex) of `user`
// in `realm`: the first valid line of `path` for them. Returns nullopt when
// the file cannot be read or holds no such line.
std::optional<std::string> ReadDigestHash(const std::string& path, const std::string& realm, const std::string& user);

// Adds or changes `user` with `password`, or deletes `user` when `password`
// is empty (deleting a user who is not there succeeds). The file is
// rewritten inside a private folder beside it and then moved over `path`,
// so it never exists with wider permissions than 0600, also when it is
// created here. Returns true on success; on failure `path` is unchanged.
bool ModifyDigestFile(const std::string& path, const std::string& realm, const std::string& user,
                      const std::string& password);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_DIGEST_FILE_H_
