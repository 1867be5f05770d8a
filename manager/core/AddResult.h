#pragma once
// How an add of a schema, database, role or tablespace ended.
enum class AddResult {
    Added,      // created and listed last
    Duplicate,  // the list holds that name: nothing sent
    Failed,     // the server refused it: nothing listed
    NotListed,  // created under a name the list leaves out
};
