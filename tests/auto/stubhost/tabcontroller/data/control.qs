// Notes its construction and each visit of the first page.
function Controller()
{
    recorder.fire("controller");
}

Controller.prototype.FirstPageCallback = function()
{
    recorder.fire("first page");
}
