// Login, the token check and the user accounts.

#include "docs/openapi/operation.hpp"

namespace nookery::docs {

// Returns the descriptions as plain data; BuildOpenApi finds an entry by its id, so an id must
// match the one in the route's row. Login is open: it gets no bearer requirement and no standard
// 403, and so lists its own. checkAuth lists a 403 because its body may also be {}; the other
// entries leave that status to OperationObject, which also adds 500 and 503 to all of them. Schema
// names must be those of existing records, or the build fails. The sentences are not compared with
// the handlers, so both must be changed together. Designated members must keep the order in which
// Operation declares them.
std::vector<Operation> AuthOperations() {
  return {
      {.id = "login",
       .tag = "Auth",
       .summary = "Log in user",
       .description = "An unknown name and a wrong password get the same answer, 403 {}, so the answer does not tell which "
                      "was wrong. The name is matched as given (not trimmed). Only this exact path is reached without "
                      "a token: spelt with a trailing slash the route is guarded like the others. A success also sets "
                      "an HttpOnly, SameSite=Strict device cookie for this path: where it is sent back, or from an "
                      "address the user logged in from before, others' failed logins never brake the user.",
       .body = {{"application/json", "LoginRequest"}},
       .answers = {{200, "LoginResponse", "The token for Authorization: Bearer <token>."},
                   {400, "ErrorResponse|LoginRequestFailures",
                    "The body cannot be read (the parser's text), or username or password is empty (the list)."},
                   {403, "EmptyResponse|ErrorResponse",
                    "No such user, or a wrong password ({}); the guard's refusal when the path is spelt otherwise."},
                   {429, kError,
                    "Too many failed logins from this place, for this name from new places, or from this address; "
                    "Retry-After says when to try again."}},
       .open = true},
      {.id = "checkAuth",
       .tag = "Auth",
       .summary = "Check auth",
       .answers = {{200, "UserResponse", "The caller's name."},
                   {403, "ErrorResponse|EmptyResponse",
                    "No valid token; {} when the token's user no longer has that name."}}},
      {.id = "addUser",
       .tag = "Users",
       .summary = "Add user",
       .description = "Name and password are trimmed. A name is at most 64 characters and holds no control "
                      "characters.",
       .body = {{"application/json", "AddUserRequest"}},
       .answers = {{200, kEmpty, "Added."},
                   {400, "ErrorResponse|AddUserRequestFailures",
                    "The body cannot be read (the parser's text), the name is too long or holds a control character "
                    "(a sentence), or username or password is empty, also once trimmed (the list)."},
                   {409, kError, "Another user has this name; the sentence says so."}}},
      {.id = "updateUser",
       .tag = "Users",
       .summary = "Update user",
       .description = "Changes the caller's own name or password (trimmed); what is left out or null stays. A new "
                      "name follows the rules of a new user's.",
       .body = {{"application/json", "UpdateUserRequest"}},
       .answers = {{200, kEmpty, "Changed."},
                   {400, "ErrorResponse|EmptyResponse|UpdateUserRequestFailures",
                    "The body cannot be read (the parser's text), or the new name is too long or holds a control "
                    "character (a sentence); {} when there is nothing to change or the token's name matches no "
                    "user; the list when the password is given but blank."},
                   {409, kError, "Another user has the new name; the sentence says so."}}},
      {.id = "getUsers",
       .tag = "Users",
       .summary = "Every user account, by name",
       .description = "Identifiers, names and dates of every account, ordered by name. Password hashes are never part of "
                      "the answer.",
       .parameters = {kTimezone},
       .answers = {{200, "UsersResponse", "The accounts."}}},
      {.id = "deleteUser",
       .tag = "Users",
       .summary = "Delete a user account",
       .description = "Any account may be deleted, the caller's own included (its token stops working at once), but "
                      "never the last one.",
       .answers = {{200, kEmpty, "Deleted."},
                   {400, kError, "The account is the last one; the sentence says so."},
                   {404, kEmpty, "No account has this identifier."}}},
  };
}

}  // namespace nookery::docs
