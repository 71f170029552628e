#pragma once
// Test hooks of the SQL layer.

namespace velk::framework::database {

// Runs `fn` (null: nothing) on the thread of an autocommitted change once its statement has
// answered, before its COMMIT would be sent: a test stands in there for a thread that the host
// runs again only after its deadline has passed.
void SetChangeAnsweredHookForTesting(void (*fn)());

}  // namespace velk::framework::database
